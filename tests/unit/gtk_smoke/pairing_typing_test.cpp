// The panel's own window with the pairing card on screen (the Configuration view of a .env
// without a bot token): keys typed at a brisk pace and a click that follows them at once land
// where they were meant, because the card's endless glow leaves the page's thread free and the
// window hands the page its keys and clicks in the user's order, however slowly it answers. The
// card starts a pairing run, which binds a LAN address, so the test re-runs itself inside a
// private network namespace (loopback and a veth pair holding 192.168.77.10/24) on a virtual
// display of its own (run-under-x.sh, a screen taller than the view's column).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "panel_window.h"

namespace {

namespace x = tessivane::test::x;
namespace panel = tessivane::test::panel;
using namespace std::chrono_literals;
using panel::run;

constexpr const char* kInside = "TESSIVANE_PAIRING_TYPING_INSIDE";
constexpr const char* kNetwork =
    "ip link set lo up && ip link add tpt0 type veth peer name tpt1 && "
    "ip addr add 192.168.77.10/24 dev tpt0 && ip link set tpt0 up && ip link set tpt1 up";
// The first-run setup done and no bot token: the Configuration view shows the pairing card.
constexpr const char* kEnv = "SETUP_COMPLETE=1\n";

struct Point {
  int x = 0, y = 0;
};

using x::border_segments;
using x::Segment;

bool same_tops(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  return std::ranges::equal(a, b, [](const Segment& x, const Segment& y) { return x.top == y.top; });
}

// Rows of the view where a run of `colour` at least `length` long starts at `left` (give or take
// a pixel or two), from `from` down.
std::vector<int> rows_of_runs(const x::Shot& shot, x::Rgb colour, int length, int left, int from) {
  std::vector<int> rows;
  for (int row = std::max(from, x::kViewTop); row < shot.height; ++row) {
    int start = left - 2;
    while (start <= left + 2 && !x::near(shot.at(start, row), colour, 6)) ++start;
    int end = start;
    while (end < shot.width && x::near(shot.at(end, row), colour, 6)) ++end;
    if (start <= left + 2 && end - start >= length) rows.push_back(row);
  }
  return rows;
}

// The top of the QR code's white box: the first row with 150 white pixels in a run.
std::optional<int> qr_top(const x::Shot& shot) {
  for (int row = x::kViewTop; row < shot.height; ++row)
    for (int column = 0, run = 0; column < shot.width; ++column) {
      run = x::near(shot.at(column, row), {255, 255, 255}, 2) ? run + 1 : 0;
      if (run == 150) return row;
    }
  return std::nullopt;
}

// The middle of the first run of at least `length` pixels of `colour` from row `from` down.
std::optional<Point> first_run(const x::Shot& shot, x::Rgb colour, int length, int from) {
  for (int row = from; row < shot.height; ++row)
    for (int column = 0, run = 0; column < shot.width; ++column) {
      run = x::near(shot.at(column, row), colour, 16) ? run + 1 : 0;
      if (run == length) return Point{column - length / 2, row};
    }
  return std::nullopt;
}

// The shot once the card shows its QR code, within 20 s.
std::optional<x::Shot> card_with_qr(x::ProgramScreen& screen) {
  for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(100ms))
    if (auto shot = screen.shot(); shot && qr_top(*shot)) return shot;
  return std::nullopt;
}

const x::Rgb kBgDark{10, 10, 20}, kGold{212, 175, 80};

TEST(PairingCardTyping, BriskKeysAndAClickLandInTheirOwnFields) {
  if (!std::getenv(kInside)) {
    if (run(std::string("unshare -n sh -c '") + kNetwork + "' 2>/dev/null") != 0)
      GTEST_SKIP() << "cannot make a private network namespace with a veth pair (needs unshare "
                      "and ip as root); the pairing card would bind the machine's LAN address";
    int status = run(std::string(kInside) + "=1 unshare -n sh -c '" + kNetwork +
                     " && exec \"$0\" \"$1\" --gtest_filter=PairingCardTyping.*' '" + TESSIVANE_RUN_UNDER_X +
                     "' /proc/" + std::to_string(getpid()) + "/exe");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed inside its namespace";
    return;
  }
  panel::Install install{kEnv, "tessivane-typing"};
  panel::Panel running(install, "config");
  x::ProgramScreen screen;
  // Not stretched_window(): the card's glow never lets the page settle.
  ASSERT_TRUE(panel::stretch(screen, running, panel::kTallHeight)) << "no display, or the page did not render";
  auto shot = card_with_qr(screen);
  ASSERT_TRUE(shot) << "the pairing card shows no QR code";

  // "Or enter manually": the first box of the field colour across the section, below the QR.
  auto below_qr = *qr_top(*shot) + 210;
  auto details = rows_of_runs(*shot, kBgDark, 780, 41, below_qr);
  ASSERT_FALSE(details.empty()) << "no manual entry box below the card";
  ASSERT_EQ(panel::click(screen, 60, details.front() + 10), 0);

  // Bot Token, Chat ID and Admin User IDs: the fields' left borders, one under the other, once
  // the box has opened (within 20 s: a busy machine's page takes its time).
  std::vector<Segment> fields, before;
  for (int i = 0; i < 200 && (fields.size() < 3 || !same_tops(fields, before)); ++i) {
    std::this_thread::sleep_for(100ms);
    before = std::exchange(fields, {});
    shot = screen.shot();
    ASSERT_TRUE(shot);
    fields = border_segments(*shot, 48, details.front());
  }
  ASSERT_GE(fields.size(), 3u) << "the manual entry box shows no Chat ID and Admin User IDs fields";
  Point chat{200, fields[1].centre()}, admin{200, fields[2].centre()};
  auto save = first_run(*shot, kGold, 120, fields[2].bottom);
  ASSERT_TRUE(save) << "no Save Configuration button under the fields";

  ASSERT_EQ(run("xdotool windowfocus --sync " + std::to_string(screen.window())), 0);
  ASSERT_EQ(panel::click(screen, chat.x, chat.y), 0);
  std::this_thread::sleep_for(500ms);
  // One command: the click follows the last key at once, as a quick hand does.
  ASSERT_EQ(run("xdotool type --delay 30 123456789 && " + panel::pointer_to(screen, admin.x, admin.y) +
                " click 1 && xdotool type --delay 30 987"),
            0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(panel::click(screen, save->x, save->y + 4), 0);
  for (int i = 0; i < 300 && !install.env_value("TELEGRAM_CHAT_ID"); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(install.env_value("TELEGRAM_CHAT_ID").value_or("(none)"), "123456789") << install.env_text();
  EXPECT_EQ(install.env_value("TELEGRAM_ALLOWED_USERS").value_or("(none)"), "987") << install.env_text();
}

}  // namespace
