#pragma once
// A test shell program started on an install, as the tests that drive it over HTTP need it: its
// two first lines read, the port and the run's secret taken from them, ended at the end.
#include "core/settings.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tessivane::test {

class TestShellChild {
 public:
  explicit TestShellChild(const Settings& settings, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {TESSIVANE_TEST_SHELL,
                                     "--install-dir",   settings.install_dir().string(),
                                     "--service-image", settings.service_image,
                                     "--service-port",  std::to_string(settings.service_port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execv(TESSIVANE_TEST_SHELL, argv.data());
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
  }
  TestShellChild(const TestShellChild&) = delete;
  TestShellChild& operator=(const TestShellChild&) = delete;

  // The port that the first line names, 0 when it names none.
  int port() const { return base.empty() ? 0 : std::stoi(base.substr(base.rfind(':') + 1)); }

  // The next line of standard output, without its line end.
  std::string line() {
    char text[512] = {};
    std::string result = out_ && fgets(text, sizeof text, out_) ? text : "";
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
  FILE* out_ = nullptr;
};

}  // namespace tessivane::test
