// The GTK shell with a real page on a virtual display (run by run-under-x.sh): every page call
// through the bridge, events from worker threads, the page policy, restart and message boxes.
// Each test starts the harness program and reads its JSON lines.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class Harness {
 public:
  explicit Harness(std::vector<std::string> extra, std::vector<std::string> env_extra = {}) {
    std::vector<std::string> env_text(env_extra);
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{TESSIVANE_GTK_HARNESS};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start the harness");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Harness() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(fd_);
  }
  pid_t pid() const { return pid_; }

  // The next line whose "event" is `event`, within `limit`.
  std::optional<Json> expect(const std::string& event, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto line = next_line(deadline)) {
      auto json = Json::parse(*line, nullptr, false);
      if (!json.is_discarded() && json.value("event", "") == event) return json;
    }
    return std::nullopt;
  }

  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

int run(const std::string& command) { return std::system(command.c_str()); }

// A foreign web page on loopback that counts the requests it gets.
class ForeignPage {
 public:
  ForeignPage() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on loopback");
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    thread_ = std::thread([this] { serve(); });
  }
  ~ForeignPage() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  const std::string& url() const { return url_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++requests_;
      char request[2048];
      (void)read(client, request, sizeof request);
      const std::string body = "<html><body>foreign</body></html>";
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)write(client, reply.data(), reply.size());
      close(client);
    }
  }
  int fd_ = -1;
  std::string url_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(GtkShellBridge, PageCallsSettleThroughTheirOwnPromises) {
  Harness harness({"--page", "check"});
  auto report = harness.expect("report");
  ASSERT_TRUE(report) << "the page never reported";
  const Json& r = (*report)["data"];
  ASSERT_FALSE(r.contains("crashed")) << r["crashed"];

  EXPECT_EQ(r["origin"], "tessivane://localhost");
  EXPECT_EQ(r["href"], "tessivane://localhost/index.html");
  EXPECT_TRUE(r["bridgeFrozen"]);
  // Quotes, backslashes, a closing script tag, U+2028, non-ASCII and astral characters.
  EXPECT_EQ(r["echo"]["ok"], (Json{{"text", "a\"b\\c</script>\u2028\u00e9\U0001F600"}, {"n", 7}}));
  EXPECT_EQ(r["noArgs"]["ok"], Json::object());
  // Errors reach the page as the command's text, unchanged.
  EXPECT_EQ(r["failure"]["error"], "boom: the stub failed");
  EXPECT_EQ(r["unknown"]["error"], "Command no_such_command not found");
  EXPECT_EQ(r["version"]["ok"], "2.3.195");
  EXPECT_EQ(r["refused"]["error"], "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(r["badUtf8"]["ok"], "a\uFFFDb");
  EXPECT_EQ(r["dropped"]["error"], "The command ended without an answer");
  ASSERT_EQ(r["slow"].size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r["slow"][i]["ok"], i) << "call " << i;
}

TEST(GtkShellBridge, EventsFromWorkerThreadsReachTheListenerInOrder) {
  Harness harness({"--page", "check"});
  auto report = harness.expect("report");
  ASSERT_TRUE(report);
  const Json& events = (*report)["data"]["events"];
  Json expected = Json::array();
  for (int n = 0; n < 3; ++n)
    expected.push_back({{"event", "ping"}, {"id", events["id"]}, {"payload", {{"n", n}}}});
  EXPECT_EQ(events["received"], expected);
}

TEST(GtkShellPage, ServedPageRunsUnderItsPolicyWithItsStyleSheet) {
  Harness harness({"--page", "check"});
  auto report = harness.expect("report");
  ASSERT_TRUE(report);
  // The policy header took effect (no 'unsafe-eval'), and the module script and the style sheet,
  // both loaded with `crossorigin`, came from the scheme.
  EXPECT_EQ((*report)["data"]["eval"], "blocked");
  EXPECT_EQ((*report)["data"]["background"], "rgb(12, 34, 56)");
}

TEST(GtkShellWindow, NavigatesWithinTheOriginAndRefusesForeignPages) {
  ForeignPage foreign;
  Harness harness({"--page", "check", "--navigate", "/?tab=logs", "--try-leaving", foreign.url()});
  auto report = harness.expect("report");
  ASSERT_TRUE(report);
  // The first page load may report before the navigation; the navigated page reports too.
  if ((*report)["data"]["href"] != "tessivane://localhost/?tab=logs") {
    report = harness.expect("report");
    ASSERT_TRUE(report);
  }
  EXPECT_EQ((*report)["data"]["href"], "tessivane://localhost/?tab=logs");
  EXPECT_EQ((*report)["data"]["version"]["ok"], "2.3.195");
  auto stayed = harness.expect("report", 10s);
  ASSERT_TRUE(stayed) << "the page was replaced by a foreign one";
  EXPECT_EQ((*stayed)["data"]["stayed"], "tessivane://localhost/?tab=logs");
  EXPECT_EQ(foreign.requests(), 0);
}

// The system's handler for https: a desktop entry of a private data folder, made the default in
// a private configuration folder, that writes the address it was given to a file.
TEST(GtkShellOpen, WebAddressesGoToTheSystemHandlerOtherTargetsAreRefused) {
  auto root = std::filesystem::temp_directory_path() /
              ("tessivane-gtk-open-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "data/applications");
  std::filesystem::create_directories(root / "config");
  auto marker = root / "opened.txt";
  std::ofstream(root / "data/applications/tessivane-test-open.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test opener\nMimeType=x-scheme-handler/https;\n"
      << "Exec=sh -c 'printf %s \"$1\" > " << marker.string() << "' sh %u\n";
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=tessivane-test-open.desktop\n";
  const std::string target = "https://example.invalid/opened?x=1&y=2";
  {
    Harness harness({"--page", "check", "--open", target},
                    {"XDG_DATA_HOME=" + (root / "data").string(),
                     "XDG_CONFIG_HOME=" + (root / "config").string()});
    auto report = harness.expect("report");
    ASSERT_TRUE(report);
    const Json& r = (*report)["data"];
    EXPECT_EQ(r["opened"], Json({{"ok", nullptr}}));
    EXPECT_EQ(r["openRefused"]["error"],
              "Refused to open /etc/hostname: only mailto:, tel: and web addresses can be opened");
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(100ms);
  }
  std::ifstream opened(marker);
  std::string text((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, target);
  std::filesystem::remove_all(root);
}

TEST(GtkShellProcess, RestartRunsTheSameProgramAgainWithTheSameArguments) {
  Harness harness({"--page", "check", "--restart-once"});
  auto first = harness.expect("started");
  ASSERT_TRUE(first);
  ASSERT_TRUE(harness.expect("report"));
  auto second = harness.expect("started");
  ASSERT_TRUE(second) << "no restart";
  EXPECT_EQ((*second)["run"], 2);
  EXPECT_EQ((*second)["pid"], (*first)["pid"]);
  EXPECT_EQ((*second)["args"], (*first)["args"]);
  auto again = harness.expect("report");
  ASSERT_TRUE(again) << "the restarted page did not load";
  EXPECT_EQ((*again)["run"], 2);
}

TEST(GtkShellMessageBox, AnswersArriveWithoutBlockingTheLoop) {
  Harness harness({"--page", "check", "--scenario", "message-box"});
  struct Case {
    const char* key;
    bool answer;
  };
  // Box 0 and 1 have Yes/No, box 2 has OK.
  const Case cases[] = {{"alt+y", true}, {"Escape", false}, {"Return", true}};
  for (int index = 0; index < 3; ++index) {
    ASSERT_TRUE(harness.expect("box_open")) << index;
    if (index == 0) {
      ASSERT_TRUE(harness.expect("report")) << "page calls stalled while a box was open";
    }
    std::string title = "Question " + std::to_string(index);
    // Focus first, then type through XTEST (a chained `key` would send synthetic events).
    ASSERT_EQ(run("xdotool search --sync --onlyvisible --name '^" + title + "$' windowfocus --sync"), 0);
    ASSERT_EQ(run(std::string("xdotool key --delay 50 ") + cases[index].key), 0);
    auto closed = harness.expect("box_closed", 10s);
    ASSERT_TRUE(closed) << title;
    EXPECT_EQ((*closed)["index"], index);
    EXPECT_EQ((*closed)["answer"], cases[index].answer) << title;
  }
}

}  // namespace
