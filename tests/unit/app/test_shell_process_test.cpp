// The test shell program itself: its first line, /ipc and the served page.
#include "fake_install.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TestShellProcess {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string address;

  explicit TestShellProcess(const tessivane::Settings& settings) {
    std::string install = settings.install_dir().string();
    std::string image = settings.service_image;
    std::string port = std::to_string(settings.service_port);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execl(TESSIVANE_TEST_SHELL, TESSIVANE_TEST_SHELL, "--install-dir", install.c_str(), "--service-image",
            image.c_str(), "--service-port", port.c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    out = fdopen(fds[0], "r");
    char line[256] = {};
    if (fgets(line, sizeof line, out)) address = line;
  }
  ~TestShellProcess() {
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    if (out) fclose(out);
  }
};

std::string run(const std::string& command) {
  std::string result;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) result += buf;
  if (p) pclose(p);
  return result;
}

TEST(TestShellProgram, AnswersCallsAndServesThePage) {
  tessivane::fakes::FakeServiceInstall install;
  TestShellProcess shell(install.settings());
  ASSERT_TRUE(shell.address.starts_with("listening on http://127.0.0.1:")) << shell.address;
  auto base = shell.address.substr(std::string("listening on ").size());
  base.erase(base.find_last_not_of("\r\n") + 1);

  EXPECT_EQ(run("curl -s -X POST " + base + "/ipc -d '{\"cmd\":\"plugin:app|version\",\"args\":{}}'"),
            R"({"ok":"2.3.195"})");
  EXPECT_EQ(run("curl -s -X POST " + base + "/ipc -d '{\"cmd\":\"nope\",\"args\":{}}'"),
            R"({"error":"Command nope not found"})");
  auto headers = run("curl -s -D - -o /dev/null " + base + "/?tab=logs");
  EXPECT_NE(headers.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Type: text/html"), std::string::npos) << headers;

  // The tray and the close hook are driven over HTTP too.
  EXPECT_EQ(run("curl -s -X POST " + base + "/tray -d '{\"id\":\"start_stop\"}'"), "{}");
  std::string status;
  for (int i = 0; i < 100 && status.find("\"running\":true") == std::string::npos; ++i) {
    status = run("curl -s -X POST " + base + "/ipc -d '{\"cmd\":\"get_service_status\"}'");
    usleep(100'000);
  }
  EXPECT_NE(status.find("\"running\":true"), std::string::npos) << status;
  EXPECT_EQ(run("curl -s -X POST " + base + "/window-event -d '{\"label\":\"main\",\"event\":\"close-requested\"}'"),
            R"({"closed":false})");
}

}  // namespace
