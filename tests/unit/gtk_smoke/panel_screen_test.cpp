// The panel's own window on a virtual display taller than the Configuration view's column
// (run-under-x.sh with a screen size of its own): that view stretched to show the whole column,
// letters typed into a number field with real key events and saved, and the Help view's emoji,
// each read back from the screen. Every panel runs on a private install folder; its .env holds a
// bot token, so no pairing card starts a run (which would bind a LAN address).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "panel_window.h"

namespace {

namespace x = tessivane::test::x;
using namespace std::chrono_literals;
using tessivane::test::panel::click;
using tessivane::test::panel::click_save;
using tessivane::test::panel::configuration_shown;
using tessivane::test::panel::crop;
using tessivane::test::panel::field_background;
using tessivane::test::panel::Install;
using tessivane::test::panel::keep_shot;
using tessivane::test::panel::kTallHeight;
using tessivane::test::panel::lowest_gold_button;
using tessivane::test::panel::max_file_size_field;
using tessivane::test::panel::Panel;
using tessivane::test::panel::Rect;
using tessivane::test::panel::run;
using tessivane::test::panel::settled;
using tessivane::test::panel::stretched_window;

constexpr const char* kEnv = "SETUP_COMPLETE=1\nTELEGRAM_BOT_TOKEN=123456:test-token\nLOG_MAX_SIZE=10\n";
constexpr const char* kInstallName = "tessivane-panel-screen";

std::string describe(const std::vector<Rect>& boxes) {
  std::string text;
  for (const Rect& b : boxes)
    text += " " + std::to_string(b.right - b.left + 1) + "x" + std::to_string(b.bottom - b.top + 1) + "+" +
            std::to_string(b.left) + "+" + std::to_string(b.top);
  return text;
}

// The system theme's whites and light greys. The page's palette has no such colour but its text,
// whose strokes are a pixel or two wide.
bool light(std::uint32_t pixel) {
  x::Rgb p = x::rgb_of(pixel);
  return p.r >= 200 && p.g >= 200 && p.b >= 200;
}

// The view's regions covered by squares of 10 x 10 pixels that are at least three quarters light,
// each region as its bounding box: a list, a step button beside its arrows, a check box. The
// page's own text never comes near that share.
std::vector<Rect> light_boxes(const x::Shot& shot) {
  constexpr int kSquare = 10, kLightShare = kSquare * kSquare * 3 / 4;
  const int w = shot.width, h = shot.height;
  auto index = [w](int column, int row) { return static_cast<std::size_t>(row) * (w + 1) + column; };
  std::vector<int> sum(static_cast<std::size_t>(w + 1) * (h + 1), 0);  // light pixels above-left
  for (int row = 0; row < h; ++row)
    for (int column = 0; column < w; ++column)
      sum[index(column + 1, row + 1)] = light(shot.at(column, row)) + sum[index(column, row + 1)] +
                                        sum[index(column + 1, row)] - sum[index(column, row)];
  std::vector<char> covered(static_cast<std::size_t>(w) * h, 0);
  for (int row = x::kViewTop; row + kSquare <= h; ++row)
    for (int column = 0; column + kSquare <= w; ++column)
      if (sum[index(column + kSquare, row + kSquare)] - sum[index(column, row + kSquare)] -
              sum[index(column + kSquare, row)] + sum[index(column, row)] >=
          kLightShare)
        for (int r = row; r < row + kSquare; ++r)
          for (int c = column; c < column + kSquare; ++c) covered[static_cast<std::size_t>(r) * w + c] = 1;

  std::vector<Rect> boxes;
  for (std::size_t start = 0; start < covered.size(); ++start) {
    if (covered[start] != 1) continue;
    Rect box;
    std::deque<std::size_t> todo{start};
    covered[start] = 2;
    while (!todo.empty()) {
      std::size_t at = todo.front();
      todo.pop_front();
      int column = static_cast<int>(at % w), row = static_cast<int>(at / w);
      box.add(column, row);
      for (auto [dc, dr] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        int c = column + dc, r = row + dr;
        std::size_t next = static_cast<std::size_t>(r) * w + c;
        if (c >= 0 && c < w && r >= 0 && r < h && covered[next] == 1) covered[next] = 2, todo.push_back(next);
      }
    }
    boxes.push_back(box);
  }
  return boxes;
}

// A panel on an install of its own showing the Configuration view, stretched to the whole column.
struct ConfigurationWindow {
  Install install{kEnv, kInstallName};
  Panel panel{install, "config"};
  x::ProgramScreen screen;
  std::optional<x::Shot> shot = configuration_shown(screen, panel, kTallHeight);
};

TEST(PanelScreen, ConfigurationColumnHoldsNoLightBox) {
  ConfigurationWindow window;
  auto& shot = window.shot;
  ASSERT_TRUE(shot) << "no display, or the page did not render and settle";
  // The column ends inside the window: its last rows are the view's own background.
  for (int row = shot->height - 40; row < shot->height; ++row)
    for (int column = 0; column < shot->width; ++column)
      ASSERT_TRUE(field_background(shot->at(column, row))) << "the column goes on below row " << row;

  auto boxes = light_boxes(*shot);
  if (!boxes.empty()) keep_shot(*shot, "gtk-config-light-boxes");
  EXPECT_TRUE(boxes.empty()) << "light boxes (width x height + left + top):" << describe(boxes);
}

// Letters typed into "Max File Size (MB)" that holds "10", then Save: the field shows the text
// that .env then holds, so the view opened again on that file shows the field as it was.
TEST(PanelScreen, LettersTypedIntoANumberFieldShowWhatIsSaved) {
  Install install{kEnv, kInstallName};
  std::vector<std::uint32_t> after_save;
  Rect field;
  {
    Panel panel(install, "config");
    x::ProgramScreen screen;
    auto shot = configuration_shown(screen, panel, kTallHeight);
    ASSERT_TRUE(shot) << "no display, or the page did not render and settle";
    auto found = max_file_size_field(*shot);
    auto save = lowest_gold_button(*shot);
    ASSERT_TRUE(found && save) << "no Max File Size field or no Save button on the screen";
    field = *found;

    ASSERT_EQ(run("xdotool windowfocus --sync " + std::to_string(screen.window())), 0);
    click(screen, field.left + 40, field.centre_y());
    // Through XTEST, as a keyboard types: a chained `key` would send synthetic events.
    ASSERT_EQ(run("xdotool key --delay 80 ctrl+a && xdotool type --delay 80 abc"), 0);
    ASSERT_TRUE(click_save(install, screen, *save)) << "Save wrote nothing:\n" << install.env_text();
    // In the view's margin: the field loses the focus, and the pointer leaves it.
    click(screen, 5, field.top);
    auto saved = settled(screen);
    ASSERT_TRUE(saved);
    after_save = crop(*saved, field);
    keep_shot(*saved, "gtk-config-number-typed");
  }
  auto value = install.env_value("LOG_MAX_SIZE");
  ASSERT_TRUE(value) << install.env_text();
  EXPECT_FALSE(value->empty()) << "an empty LOG_MAX_SIZE saved from a field that held text";

  Panel panel(install, "config");
  x::ProgramScreen screen;
  auto reopened = configuration_shown(screen, panel, kTallHeight);
  ASSERT_TRUE(reopened) << "the page did not render and settle again";
  click(screen, 5, field.top);
  reopened = settled(screen);
  ASSERT_TRUE(reopened);
  keep_shot(*reopened, "gtk-config-number-reopened");
  auto again = max_file_size_field(*reopened);
  ASSERT_TRUE(again && again->top == field.top && again->bottom == field.bottom) << "the field moved";
  EXPECT_TRUE(crop(*reopened, field) == after_save)
      << "after Save the field showed other text than LOG_MAX_SIZE=" << *value << " shows:\n"
      << install.env_text();
}

// "Log Level", the Logging row's list left of "Max File Size (MB)" and as tall: its inside, found
// along the field's top row (above the list's text and its arrow).
std::optional<Rect> log_level_list(const x::Shot& shot, const Rect& max_size) {
  const int row = max_size.top + 2;
  int column = max_size.left;
  while (column > 0 && field_background(shot.at(column, row))) --column;   // the field's rounding
  while (column > 0 && !field_background(shot.at(column, row))) --column;  // borders and the gap
  const int right = column;
  while (column > 0 && field_background(shot.at(column - 1, row))) --column;
  if (right - column < 300) return std::nullopt;
  return Rect{column, max_size.top, right, max_size.bottom};
}

// Whether a pixel shows the same colour again. Rounded corners come back a level or two off.
bool same_colour(std::uint32_t before, std::uint32_t after) { return x::near(after, x::rgb_of(before), 8); }

bool same_look(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after) {
  return std::ranges::equal(before, after, same_colour);
}

// Where two shots of one window differ, from `from_row` down.
std::optional<Rect> changed(const x::Shot& before, const x::Shot& after, int from_row) {
  if (before.width != after.width || before.height != after.height) return std::nullopt;
  Rect box;
  for (int row = from_row; row < after.height; ++row)
    for (int column = 0; column < after.width; ++column)
      if (!same_colour(before.at(column, row), after.at(column, row))) box.add(column, row);
  if (box.right < 0) return std::nullopt;
  return box;
}

// The pop-up of the list, once it shows and has settled: what changed below the list.
std::optional<Rect> popped_up(x::ProgramScreen& screen, const x::Shot& before, const Rect& list) {
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms)) {
    auto shot = screen.shot();
    auto box = shot ? changed(before, *shot, list.bottom + 1) : std::nullopt;
    if (!box || box->bottom - box->top < 40) continue;
    auto still = settled(screen);
    return still ? changed(before, *still, list.bottom + 1) : std::nullopt;
  }
  return std::nullopt;
}

// Light text on a dark ground: most of the box dark, and text strokes near --text-primary.
void expect_readable(const x::Shot& shot, const Rect& box) {
  long dark = 0, bright = 0, all = 0;
  for (std::uint32_t pixel : crop(shot, box)) {
    x::Rgb p = x::rgb_of(pixel);
    dark += std::max({p.r, p.g, p.b}) < 60;
    bright += std::min({p.r, p.g, p.b}) >= 180;
    ++all;
  }
  EXPECT_GE(dark * 2, all) << "the pop-up's ground is not dark";
  EXPECT_GE(bright, 100) << "the pop-up holds no light text";
}

// The Log Level list opened with a click, then closed by each way a user has, and Save: the
// pop-up is dark, light text on it, placed under the list; a dismissal leaves the list as it was
// and a choice (by key or by click) changes it and reaches .env.
TEST(PanelScreen, LogLevelPopUpIsDarkAndChoosesAsTheListDoes) {
  ConfigurationWindow window;
  auto& [install, panel, screen, shot] = window;
  ASSERT_TRUE(shot) << "no display, or the page did not render and settle";
  auto max_size = max_file_size_field(*shot);
  auto list = max_size ? log_level_list(*shot, *max_size) : std::nullopt;
  auto save = lowest_gold_button(*shot);
  ASSERT_TRUE(list && save) << "no Log Level list or no Save button on the screen";
  ASSERT_EQ(run("xdotool windowfocus --sync " + std::to_string(screen.window())), 0);
  shot = settled(screen);  // the focused window draws the list a little differently
  ASSERT_TRUE(shot);
  const std::vector<std::uint32_t> info_shown = crop(*shot, *list);

  const auto keys = [](const char* names) {
    return [names](const Rect&) { run(std::string("xdotool key --delay 150 ") + names); };
  };
  struct Case {
    const char* how;
    std::function<void(const Rect& popup)> close;
    const char* saved;
  };
  const std::vector<Case> cases{
      {"Escape", keys("Down Escape"), "info"},
      {"a click outside", [&](const Rect&) { run("xdotool key Down"), click(screen, 5, list->top); }, "info"},
      {"Return", keys("Down Return"), "warn"},  // the keyboard starts at the chosen level
      {"a click on the last level", [&](const Rect& popup) { click(screen, popup.centre_x(), popup.bottom - 12); },
       "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto before = settled(screen);
    ASSERT_TRUE(before);
    click(screen, list->left + 40, list->centre_y());
    auto popup = popped_up(screen, *before, *list);
    ASSERT_TRUE(popup) << "no pop-up showed";
    auto open = screen.shot();
    ASSERT_TRUE(open);
    keep_shot(*open, "gtk-config-log-level-pop-up");
    auto boxes = light_boxes(*open);
    EXPECT_TRUE(boxes.empty()) << "light boxes (width x height + left + top):" << describe(boxes);
    EXPECT_LE(std::abs(popup->left - list->left), 3) << describe({*popup});
    EXPECT_LE(std::abs(popup->top - list->bottom), 4) << describe({*popup});
    EXPECT_GE(popup->right - popup->left, list->right - list->left) << describe({*popup});
    expect_readable(*open, *popup);

    c.close(*popup);
    auto closed = settled(screen);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(same_look(crop(*closed, *popup), crop(*before, *popup))) << "the pop-up stayed";
    EXPECT_EQ(same_look(crop(*closed, *list), info_shown), std::string(c.saved) == "info")
        << "the list shows another level than it holds";

    install.rewrite_env();  // no LOG_LEVEL until Save
    EXPECT_TRUE(click_save(install, screen, *save)) << "Save wrote nothing";
    EXPECT_EQ(install.env_value("LOG_LEVEL").value_or("(none)"), c.saved) << install.env_text();
  }
}

// Noto Color Emoji's clipboard: a brown board and a blue-grey clip. The page's palette has neither
// hue, and a font without the emoji draws a box in the text colour.
TEST(PanelScreen, HelpViewDrawsTheSupportIconInColour) {
  Install install{kEnv, kInstallName};
  Panel panel(install, "help");
  x::ProgramScreen screen;
  auto shot = stretched_window(screen, panel, kTallHeight);
  ASSERT_TRUE(shot) << "no display, or the page did not render and settle";
  long brown = 0, blue = 0;
  for (int row = x::kViewTop; row < shot->height; ++row)
    for (int column = 0; column < shot->width; ++column) {
      x::Rgb p = x::rgb_of(shot->at(column, row));
      brown += p.r >= 150 && p.g * 2 >= p.r && p.g * 100 <= p.r * 72 && p.b * 100 <= p.r * 45;
      blue += p.r >= 100 && p.b >= p.r + 30 && p.g >= p.r + 15;
    }
  EXPECT_GE(brown, 10) << "no brown board of the clipboard emoji";
  EXPECT_GE(blue, 5) << "no blue-grey clip of the clipboard emoji";
}

}  // namespace
