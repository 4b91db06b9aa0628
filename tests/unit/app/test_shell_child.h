#pragma once
// A test shell program started on an install, as the tests that drive it over HTTP need it: its
// two first lines read, the port and the run's secret taken from them, ended at the end. Its
// runtime folder, where it writes its page's file, is the test's own: `runtime_dir`, or else a
// private folder made for the child and removed with it.
#include "core/settings.h"
#include "temp_folder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace tessivane::test {

class TestShellChild {
 public:
  explicit TestShellChild(const Settings& settings, std::vector<std::string> extra = {},
                          std::filesystem::path runtime_dir = {})
      : runtime_dir_(std::move(runtime_dir)) {
    if (runtime_dir_.empty()) {
      runtime_dir_ = own_runtime_ = fakes::make_private_dir("tessivane-shell-runtime");
    }
    std::vector<std::string> args = {
        TESSIVANE_TEST_SHELL,   "--install-dir",  settings.install_dir().string(),      "--service-image",
        settings.service_image, "--service-port", std::to_string(settings.service_port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"XDG_RUNTIME_DIR=" + runtime_dir_.string()};
    for (char** v = environ; *v; ++v)
      if (!std::string_view(*v).starts_with("XDG_RUNTIME_DIR=")) variables.emplace_back(*v);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execve(TESSIVANE_TEST_SHELL, argv.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    address = line();
    if (address.starts_with(kLead)) base = address.substr(kLead.size());
    page = line();
    if (auto at = page.find("/?token="); at != std::string::npos) token = page.substr(at + 8);
  }
  // Ended as a person ends it, so that it removes the file it names; killed if it will not go.
  ~TestShellChild() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int waits = 0;
      while (waitpid(pid, nullptr, WNOHANG) == 0 && waits++ < 100) usleep(50'000);
      if (waits > 100) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
    if (out_) fclose(out_);
    std::error_code ec;
    if (!own_runtime_.empty()) std::filesystem::remove_all(own_runtime_, ec);
  }
  TestShellChild(const TestShellChild&) = delete;
  TestShellChild& operator=(const TestShellChild&) = delete;

  // The port that the first line names, 0 when it names none.
  int port() const { return base.empty() ? 0 : std::stoi(base.substr(base.rfind(':') + 1)); }

  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }

  // The next line of standard output, however long (a path may be thousands of characters),
  // without its line end.
  std::string line() {
    std::string result;
    char* text = nullptr;
    std::size_t size = 0;
    if (out_ && getline(&text, &size, out_) > 0) result = text;
    free(text);
    result.erase(result.find_last_not_of("\r\n") + 1);
    return result;
  }

  pid_t pid = -1;
  std::string address;  // the first line
  std::string base;     // the origin it names
  std::string page;     // the second line: the page's address with the run's secret
  std::string token;    // that secret

 private:
  static constexpr std::string_view kLead = "listening on ";
  std::filesystem::path runtime_dir_;
  std::filesystem::path own_runtime_;  // made here, removed here
  FILE* out_ = nullptr;
};

}  // namespace tessivane::test
