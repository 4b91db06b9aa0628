// The GTK shell with a real page on a virtual display (run by run-under-x.sh): every page call
// through the bridge, events from worker threads, the page policy, restart and message boxes,
// and what the product's page draws on the screen. Each test starts the harness program and
// reads its JSON lines.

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
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Status, True, ...) stay out of the headers above.
#include "harness_process.h"
#include "x_screen.h"

namespace {

using Json = nlohmann::json;
namespace x = tessivane::test::x;
using tessivane::test::Harness;
using tessivane::test::run;
using namespace std::chrono_literals;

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
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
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
  for (int n = 0; n < 3; ++n) expected.push_back({{"event", "ping"}, {"id", events["id"]}, {"payload", {{"n", n}}}});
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
  auto root = std::filesystem::temp_directory_path() / ("tessivane-gtk-open-" + std::to_string(getpid()));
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
                    {"XDG_DATA_HOME=" + (root / "data").string(), "XDG_CONFIG_HOME=" + (root / "config").string()});
    // With the suite's other desktop tests beside it, the first start on fresh data and
    // configuration folders has once taken longer than the usual wait.
    auto report = harness.expect("report", 90s);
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

struct Box {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  long count = 0;
  void add(int column, int row) {
    left = std::min(left, column), right = std::max(right, column);
    top = std::min(top, row), bottom = std::max(bottom, row);
    ++count;
  }
  int width() const { return count ? right - left + 1 : 0; }
  int height() const { return count ? bottom - top + 1 : 0; }
  bool holds(int column, int row, int margin) const {
    return count && column >= left - margin && column <= right + margin && row >= top - margin &&
           row <= bottom + margin;
  }
};

// Pixels of the view that are the full gold in some frames and not in others.
Box turning_gold(const std::vector<x::Shot>& frames) {
  Box box;
  const x::Shot& first = frames.front();
  for (int row = x::kViewTop; row < first.height; ++row)
    for (int column = 0; column < first.width; ++column) {
      int gold = 0;
      for (const auto& frame : frames) gold += x::near(frame.at(column, row), {212, 175, 80}, 16);
      if (gold > 0 && gold < static_cast<int>(frames.size())) box.add(column, row);
    }
  return box;
}

// Pixels of the view outside `except` whose red rises and falls much more than their blue: a
// gold glow coming and going over the dark page.
Box pulsing_gold(const std::vector<x::Shot>& frames, const Box& except) {
  Box box;
  const x::Shot& first = frames.front();
  for (int row = x::kViewTop; row < first.height; ++row)
    for (int column = 0; column < first.width; ++column) {
      if (except.holds(column, row, 4)) continue;
      int red_low = 255, red_high = 0, blue_low = 255, blue_high = 0;
      for (const auto& frame : frames) {
        x::Rgb p = x::rgb_of(frame.at(column, row));
        red_low = std::min(red_low, p.r), red_high = std::max(red_high, p.r);
        blue_low = std::min(blue_low, p.b), blue_high = std::max(blue_high, p.b);
      }
      if (red_high - red_low >= 12 && red_high - red_low >= 2 * (blue_high - blue_low)) box.add(column, row);
    }
  return box;
}

// Share of the view's pixels of `after` that equal those of `before` `shift` rows further down.
double match_shifted(const x::Shot& before, const x::Shot& after, int shift) {
  long same = 0, all = 0;
  for (int row = x::kViewTop; row + shift < before.height; ++row)
    for (int column = 0; column < before.width; ++column, ++all)
      same += after.at(column, row) == before.at(column, row + shift);
  return all ? static_cast<double>(same) / static_cast<double>(all) : 0;
}

// The product's page as the screen shows it. The pairing card of the Configuration view waits
// on its start, which the harness never answers: its spinner turns and its glow pulses (the
// page's only animations); then a turn of the mouse wheel scrolls the view.
TEST(GtkShellDrawing, SpinnerTurnsGlowPulsesAndTheViewScrolls) {
  x::ProgramScreen screen;
  ASSERT_TRUE(screen.display()) << "no display";
  Harness harness({"--page", "product", "--navigate", "/?tab=config", "--hold", "start_pairing"});
  ASSERT_TRUE(screen.rendered_window(harness.pid())) << "the page did not render";
  bool placed = false;
  while (auto call = harness.expect("call", 10s))
    if ((placed = (*call)["cmd"] == "start_pairing")) break;
  ASSERT_TRUE(placed) << "the pairing card never started";
  std::this_thread::sleep_for(1s);

  // One glow cycle (2.4 s) in 17 frames; the spinner turns once a second.
  std::vector<x::Shot> frames;
  for (int i = 0; i < 17; ++i, std::this_thread::sleep_for(150ms)) {
    auto frame = screen.shot();
    ASSERT_TRUE(frame);
    frames.push_back(std::move(*frame));
  }
  Box spinner = turning_gold(frames);
  EXPECT_GT(spinner.count, 20) << "the spinner's arc does not move";
  EXPECT_LE(spinner.width(), 30);  // a 24 px spinner, nothing else of gold moves
  EXPECT_LE(spinner.height(), 30);
  Box glow = pulsing_gold(frames, spinner);
  EXPECT_GT(glow.count, 1000) << "the card's glow does not pulse";
  EXPECT_GT(glow.width(), 600);  // around the card, which spans the view
  EXPECT_TRUE(glow.holds(spinner.left, spinner.top, 0));

  // Three wheel steps over the view move its content up; what comes in is drawn, not left blank.
  const x::Shot& before = frames.back();
  Window child;
  int left = 0, top = 0;
  ASSERT_TRUE(XTranslateCoordinates(screen.display(), screen.window(), DefaultRootWindow(screen.display()), 0, 0, &left,
                                    &top, &child));
  ASSERT_EQ(run("xdotool mousemove " + std::to_string(left + before.width / 2) + " " +
                std::to_string(top + before.height - 100) + " click --repeat 3 --delay 50 5"),
            0);
  std::this_thread::sleep_for(1500ms);
  auto after = screen.shot();
  ASSERT_TRUE(after);
  int best_shift = 0;
  double best = 0;
  for (int shift = 1; shift < before.height - x::kViewTop - 100; ++shift)
    if (double m = match_shifted(before, *after, shift); m > best) best = m, best_shift = shift;
  EXPECT_LT(match_shifted(before, *after, 0), 0.8) << "the view did not scroll";
  EXPECT_GT(best, 0.9) << "the scrolled view is not the same content moved up (best shift " << best_shift << ")";
  EXPECT_GE(best_shift, 60);
  std::set<std::uint32_t> colours;
  for (int row = before.height - best_shift; row < before.height; ++row)
    for (int column = 0; column < before.width; ++column) colours.insert(after->at(column, row));
  EXPECT_GT(colours.size(), 20u) << "the rows scrolled into view are blank";
}

}  // namespace
