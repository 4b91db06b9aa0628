// The window hands a page keys and clicks in the order the user made them, however slowly the
// page answers: a check page whose every key and button press keeps its thread busy (as a loaded
// machine's web process is) gets brisk typing, a click and more typing, and tells what its
// listeners and fields got. Run by run-under-x.sh with the stand-in panel.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

// Last: Xlib's macros (None, Status, True, ...) stay out of the headers above.
#include "harness_process.h"
#include "x_screen.h"

namespace {

using Json = nlohmann::json;
namespace x = tessivane::test::x;
using tessivane::test::Harness;
using namespace std::chrono_literals;

int run(const std::string& command) { return std::system(command.c_str()); }

// The check page's window at the screen's top-left corner, and xdotool commands on its points
// (typing.css places the fields).
class TypingWindow {
 public:
  explicit TypingWindow(int busy_ms)
      : harness_({"--page", "check", "--navigate", "/typing.html?busy=" + std::to_string(busy_ms)}) {}

  // The page has loaded and its window is in place, focused.
  bool ready() {
    if (!screen_.display() ||
        !harness_.expect("report", 60s, [](const Json& r) { return r["data"].contains("ready"); }))
      return false;
    for (int i = 0; i < 200 && !window_; ++i, std::this_thread::sleep_for(50ms))
      window_ = x::window_of(screen_.display(), harness_.pid());
    if (!window_) return false;
    XMoveWindow(screen_.display(), window_, 0, 0);
    XSync(screen_.display(), False);
    std::this_thread::sleep_for(500ms);
    return run("xdotool windowfocus --sync " + std::to_string(window_)) == 0;
  }

  // "xdotool ... click 1" on a field: first (y 40), second (y 120) or the frame's (y 200).
  std::string click(int row) const { return "xdotool mousemove 60 " + std::to_string(row) + " click 1"; }

  // The first report whose data `accept` takes, within a minute.
  std::optional<Json> report(const std::function<bool(const Json&)>& accept) {
    auto line = harness_.expect("report", 60s, [&](const Json& r) { return accept(r["data"]); });
    return line ? std::optional((*line)["data"]) : std::nullopt;
  }

 private:
  x::ProgramScreen screen_;
  Harness harness_;
  Window window_ = 0;
};

constexpr int kFirst = 40, kSecond = 120, kFrame = 210;

Json typed(std::string_view keys) {
  Json log = Json::array();
  for (char c : keys) log.push_back(std::string("keydown ") + c), log.push_back(std::string("keyup ") + c);
  return log;
}

Json clicked(const std::string& field) { return Json::array({"mousedown 0 " + field, "mouseup 0 " + field}); }

Json joined(std::initializer_list<Json> parts) {
  Json all = Json::array();
  for (const Json& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(GtkInputOrder, KeysAndAClickReachASlowPageInTheUsersOrder) {
  TypingWindow window(120);
  ASSERT_TRUE(window.ready()) << "no display, or the typing page did not load";
  ASSERT_EQ(run(window.click(kFirst)), 0);
  ASSERT_TRUE(window.report([](const Json& r) { return r["log"].size() == 2; })) << "the first click never arrived";

  // One command: the click follows the keys at once, and the keys follow the click, as a quick
  // hand does; the page needs over a second for the keys alone.
  ASSERT_EQ(run("xdotool type --delay 20 abcdefgh && " + window.click(kSecond) + " && xdotool type --delay 20 xyz"), 0);
  Json expected = joined({clicked("first"), typed("abcdefgh"), clicked("second"), typed("xyz")});
  auto last = window.report([&](const Json& r) { return r["log"].size() >= expected.size(); });
  ASSERT_TRUE(last) << "not all input reached the page";
  EXPECT_EQ((*last)["log"], expected);
  EXPECT_EQ((*last)["first"], Json("abcdefgh"));
  EXPECT_EQ((*last)["second"], Json("xyz"));
}

// Keys and a click inside a frame: the page's own listeners never hear of them, so the window
// waits in vain for their answer; the input after them still goes on, in order.
TEST(GtkInputOrder, InputThePageNeverReportsHoldsNothingForGood) {
  TypingWindow window(0);
  ASSERT_TRUE(window.ready()) << "no display, or the typing page did not load";
  ASSERT_EQ(run(window.click(kFrame) + " && xdotool type --delay 20 abc && " + window.click(kSecond) +
                " && xdotool type --delay 20 xyz"),
            0);
  auto last = window.report([](const Json& r) { return r["frame"] == "abc" && r["log"].size() >= 8; });
  ASSERT_TRUE(last) << "the input after the frame's was held for good";
  EXPECT_EQ((*last)["log"], joined({clicked("second"), typed("xyz")}));
  EXPECT_EQ((*last)["second"], Json("xyz"));
}

}  // namespace
