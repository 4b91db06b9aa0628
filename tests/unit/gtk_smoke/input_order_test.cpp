// The window hands a page keys and clicks in the order the user made them, at any speed and
// however slowly the page answers, and input the page's script never hears of holds nothing up:
// a check page whose every key and button press can keep its thread busy (as a loaded machine's
// web process is) gets typing, clicks and more typing, and tells what its listeners heard, when,
// and what its fields got. Run by run-under-x.sh with the stand-in panel.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/input_order.h"

// Last: Xlib's macros (None, Status, True, ...) stay out of the headers above.
#include "harness_process.h"
#include "x_screen.h"

namespace {

using Json = nlohmann::json;
namespace x = tessivane::test::x;
using tessivane::test::Harness;
using tessivane::test::run;
using namespace std::chrono_literals;

// Rows of the check page's controls, and the xdotool words that move the pointer there.
constexpr int kFirst = 40, kSecond = 120, kFrame = 210, kWords = 280, kDisabled = 340;
std::string at(int row, int column = 60) { return "mousemove " + std::to_string(column) + " " + std::to_string(row); }
// xdotool runs one after another, each following the one before at once, as a quick hand does.
// One run per `type`, which takes all the words after it for text.
std::string xdo(std::initializer_list<std::string> runs) {
  std::string line;
  for (const std::string& words : runs) line += (line.empty() ? "xdotool " : " && xdotool ") + words;
  return line;
}

// The check page's window at the screen's top-left corner (typing.css places its controls).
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

  // The first report whose data `accept` takes, within `limit`.
  std::optional<Json> report(const std::function<bool(const Json&)>& accept, std::chrono::milliseconds limit = 60s) {
    auto line = harness_.expect("report", limit, [&](const Json& r) { return accept(r["data"]); });
    return line ? std::optional((*line)["data"]) : std::nullopt;
  }

  // The last report the page makes within `wait`: one that would show input heard twice.
  std::optional<Json> latest(std::chrono::milliseconds wait = 1s) {
    std::optional<Json> last;
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (auto left = wait; left.count() > 0;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))
      if (auto line = harness_.expect("report", left)) last = (*line)["data"];
    return last;
  }

  // Clicks a field and waits until the page has heard the click.
  bool focus(int row) {
    return run(xdo({at(row) + " click 1"})) == 0 &&
           report([](const Json& r) { return r["log"].size() >= 2; }).has_value();
  }

 private:
  x::ProgramScreen screen_;
  Harness harness_;
  Window window_ = 0;
};

Json typed(std::string_view keys) {
  Json log = Json::array();
  for (char c : keys) log.push_back(std::string("keydown ") + c), log.push_back(std::string("keyup ") + c);
  return log;
}

Json clicked(const std::string& field, int times = 1) {
  Json log = Json::array();
  for (int i = 0; i < times; ++i) log.push_back("mousedown 0 " + field), log.push_back("mouseup 0 " + field);
  return log;
}

Json joined(std::initializer_list<Json> parts) {
  Json all = Json::array();
  for (const Json& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// When the page heard `entry` first (ms since the epoch); -1 when it never did.
double heard_at(const Json& report, const std::string& entry) {
  const Json& log = report["log"];
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i] == entry) return report["times"][i].get<double>();
  return -1;
}

// Input made 700 ms apart reaches the page spaced out, not as one burst once a wait runs out:
// each entry at least 300 ms after the one before (room for a loaded machine's hiccups).
void expect_spaced(const Json& report, const std::vector<std::string>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i)
    EXPECT_GE(heard_at(report, entries[i]) - heard_at(report, entries[i - 1]), 300)
        << entries[i] << " came in a burst with " << entries[i - 1] << ": " << report["times"].dump();
}

TEST(GtkInputOrder, KeysAndAClickReachASlowPageInTheUsersOrder) {
  TypingWindow window(120);
  ASSERT_TRUE(window.ready()) << "no display, or the typing page did not load";
  ASSERT_TRUE(window.focus(kFirst)) << "the first click never arrived";
  // The page needs over a second for the keys alone.
  ASSERT_EQ(run(xdo({"type --delay 20 abcdefgh", at(kSecond) + " click 1", "type --delay 20 xyz"})), 0);
  Json expected = joined({clicked("first"), typed("abcdefgh"), clicked("second"), typed("xyz")});
  auto last = window.report([&](const Json& r) { return r["log"].size() >= expected.size(); });
  ASSERT_TRUE(last) << "not all input reached the page";
  EXPECT_EQ((*last)["log"], expected);
  EXPECT_EQ((*last)["first"], Json("abcdefgh"));
  EXPECT_EQ((*last)["second"], Json("xyz"));
}

// Typed with no delay at all, as a password manager's auto-type does, the same key again within
// a millisecond included: the click waits for every key before it.
TEST(GtkInputOrder, KeysTypedWithNoDelayAllLandBeforeTheClickThatFollows) {
  std::string burst;
  for (int i = 0; i < 60; ++i) burst += "aabcdeffgh";
  TypingWindow window(2);
  ASSERT_TRUE(window.ready()) << "no display, or the typing page did not load";
  ASSERT_TRUE(window.focus(kFirst)) << "the first click never arrived";
  ASSERT_EQ(run(xdo({"type --delay 0 " + burst, at(kSecond) + " click 1", "type --delay 0 xyz"})), 0);
  auto last = window.report([](const Json& r) { return r["second"].get<std::string>().size() >= 3; });
  ASSERT_TRUE(last) << "the keys after the click never reached the page";
  if (auto whole =
          window.report([&](const Json& r) { return r["first"].get<std::string>().size() >= burst.size(); }, 10s))
    last = whole;
  EXPECT_EQ((*last)["first"].get<std::string>().size(), burst.size()) << "keys of the burst were lost";
  EXPECT_EQ((*last)["first"], Json(burst));
  EXPECT_EQ((*last)["second"], Json("xyz"));
}

// Keys and a click inside a frame: the page's own listeners never hear of them; the input after
// them reaches the page as soon as the web process has handled them. Within three fifths of the
// window's answer limit: past the limit the input would go on anyway, paced or not.
TEST(GtkInputOrder, InputAfterAFramesKeysGoesOnAtOnce) {
  TypingWindow window(0);
  ASSERT_TRUE(window.ready()) << "no display, or the typing page did not load";
  ASSERT_EQ(run(xdo({at(kFrame) + " click 1", "type --delay 20 abc", at(kSecond) + " click 1", "type --delay 20 xyz"})),
            0);
  auto last = window.report([](const Json& r) { return r["frame"] == "abc" && r["log"].size() >= 8; },
                            tessivane::shell::gtk::kAnswerLimit * 3 / 5);
  ASSERT_TRUE(last) << "the input after the frame's was held";
  EXPECT_EQ((*last)["log"], joined({clicked("second"), typed("xyz")}));
  EXPECT_EQ((*last)["second"], Json("xyz"));
}

// WebKit tells the page nothing of a press on a disabled control ("Saving..."): the click into a
// field and the keys after it still go on at once, whichever button pressed it.
TEST(GtkInputOrder, APressOnADisabledControlHoldsUpNothingAfterIt) {
  for (const char* press : {"click 1", "click --repeat 2 --delay 80 1", "click 3"}) {
    SCOPED_TRACE(press);
    TypingWindow window(0);
    ASSERT_TRUE(window.ready()) << "no display, or the typing page did not load";
    ASSERT_EQ(run(xdo({at(kDisabled) + " " + press + " sleep 0.3 " + at(kSecond) + " click 1 sleep 0.7",
                       "type --delay 700 ab"})),
              0);
    auto last = window.report([](const Json& r) { return r["log"].size() >= 6; });
    ASSERT_TRUE(last) << "the input after the disabled control never reached the page";
    EXPECT_EQ((*last)["log"], joined({clicked("second"), typed("ab")}));
    expect_spaced(*last, {"mouseup 0 second", "keydown a", "keydown b"});
  }
}

// A key the page ignores comes back from WebKit to GTK: it is neither sent to the page again nor
// waited for.
TEST(GtkInputOrder, EscapeThenAClickIsOneKeyAndNoWait) {
  TypingWindow window(0);
  ASSERT_TRUE(window.ready()) << "no display, or the typing page did not load";
  ASSERT_TRUE(window.focus(kFirst)) << "the first click never arrived";
  ASSERT_EQ(run(xdo({"key Escape sleep 0.7 " + at(kSecond) + " click 1 sleep 0.7", "type x"})), 0);
  Json expected =
      joined({clicked("first"), Json::array({"keydown Escape", "keyup Escape"}), clicked("second"), typed("x")});
  auto last = window.report([&](const Json& r) { return r["log"].size() >= expected.size(); });
  ASSERT_TRUE(last) << "not all input reached the page";
  last = window.latest();  // an Escape sent twice would have come by its end
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["log"], expected);
  expect_spaced(*last, {"keydown Escape", "mousedown 0 second", "keydown x"});
}

// A double or triple click right after brisk typing counts as the clicks made: a word, or the
// whole field.
TEST(GtkInputOrder, ClicksRightAfterTypingSelectAsMany) {
  const std::string keys = "abcdefghijabcdefghijabcdefghij";
  for (auto [clicks, selection] : {std::pair{2, "alpha"}, std::pair{3, "alpha beta gamma"}}) {
    SCOPED_TRACE(clicks);
    TypingWindow window(20);
    ASSERT_TRUE(window.ready()) << "no display, or the typing page did not load";
    ASSERT_TRUE(window.focus(kFirst)) << "the first click never arrived";
    ASSERT_EQ(run(xdo({"type --delay 5 " + keys,
                       at(kWords, 36) + " click --repeat " + std::to_string(clicks) + " --delay 80 1"})),
              0);
    Json expected = joined({clicked("first"), typed(keys), clicked("words", clicks)});
    auto last = window.report([&](const Json& r) { return r["log"].size() >= expected.size() && r["selected"] != ""; });
    ASSERT_TRUE(last) << "the clicks never reached the page, or selected nothing";
    last = window.latest();  // a click counted once more would have come by its end
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["log"], expected);
    EXPECT_EQ((*last)["first"], Json(keys));
    EXPECT_EQ((*last)["selected"], Json(selection));
  }
}

}  // namespace
