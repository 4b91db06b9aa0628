// The Configuration view's two number fields in the panel's own window, typed into with real key
// events (XTEST, as a keyboard types) and saved: what .env then holds for each, and what the fields
// show. The .env holds a bot token, so no pairing card starts a run (which would bind a LAN
// address).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "panel_window.h"

namespace {

namespace panel = tessivane::test::panel;
namespace x = tessivane::test::x;

constexpr const char* kEnv = "SETUP_COMPLETE=1\nTELEGRAM_BOT_TOKEN=123456:test-token\n";

// A panel showing the Configuration view stretched to its whole column, with both number fields and
// the action row's Save found on the screen.
struct NumberFieldsWindow {
  panel::Install install{kEnv};
  panel::Panel running{install, "config"};
  x::ProgramScreen screen;
  std::optional<x::Shot> shot = panel::configuration_shown(screen, running, panel::kTallHeight);
  std::optional<panel::Rect> max_size = shot ? panel::max_file_size_field(*shot) : std::nullopt;
  std::optional<panel::Rect> timeout = max_size ? panel::approval_timeout_field(*shot, *max_size) : std::nullopt;
  std::optional<std::pair<int, int>> save = shot ? panel::lowest_gold_button(*shot) : std::nullopt;

  // Replaces what `field` holds with `keys`, typed; answers whether xdotool typed them.
  bool type_into(const panel::Rect& field, const std::string& keys) const {
    panel::click(screen, field.left + 40, field.centre_y());
    // "--": keys such as "-5" are text to type, not an option.
    return panel::run("xdotool key --delay 80 ctrl+a && xdotool type --delay 80 -- '" + keys + "'") == 0;
  }

  // Both fields as they show once neither has the focus nor the pointer.
  std::vector<std::uint32_t> fields_shown() {
    panel::click(screen, 5, max_size->top);  // the view's margin
    auto still = panel::settled(screen);
    if (!still) return {};
    auto pixels = panel::crop(*still, *max_size);
    auto more = panel::crop(*still, *timeout);
    pixels.insert(pixels.end(), more.begin(), more.end());
    return pixels;
  }
};

// Each row's keys go into both fields, then Save: .env holds what the fields report, the text as
// typed less what no number holds; a number half typed ("1e") reports "".
TEST(NumberFieldsScreen, TypedNumbersAreSavedAsTypedAndLettersRefused) {
  NumberFieldsWindow window;
  ASSERT_TRUE(window.shot) << "no display, or the page did not settle with both number fields";
  ASSERT_TRUE(window.max_size && window.timeout && window.save)
      << "no Max File Size or Approval Timeout field, or no Save button on the screen";
  ASSERT_EQ(panel::run("xdotool windowfocus --sync " + std::to_string(window.screen.window())), 0);

  struct Case {
    const char* keys;
    const char* saved;
  };
  const std::vector<Case> cases{
      {"2.5", "2.5"}, {"-5", "-5"}, {"1e3", "1e3"}, {"4x2 k", "42"}, {"1E+2", "1E+2"}, {"1e", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("typed ") + c.keys);
    ASSERT_TRUE(window.type_into(*window.max_size, c.keys));
    ASSERT_TRUE(window.type_into(*window.timeout, c.keys));
    window.install.rewrite_env();
    ASSERT_TRUE(panel::click_save(window.install, window.screen, *window.save)) << "Save wrote nothing:\n"
                                                                                << window.install.env_text();
    EXPECT_EQ(window.install.env_value("LOG_MAX_SIZE").value_or("(none)"), c.saved) << window.install.env_text();
    EXPECT_EQ(window.install.env_value("APPROVAL_BRIDGE_TIMEOUT").value_or("(none)"), c.saved)
        << window.install.env_text();
  }
}

// Letters and a space typed between digits leave no trace on the screen: the fields show what they
// show when only the digits are typed.
TEST(NumberFieldsScreen, RefusedLettersAreNotShown) {
  NumberFieldsWindow window;
  ASSERT_TRUE(window.shot) << "no display, or the page did not settle with both number fields";
  ASSERT_EQ(panel::run("xdotool windowfocus --sync " + std::to_string(window.screen.window())), 0);

  ASSERT_TRUE(window.type_into(*window.max_size, "4x2 k"));
  ASSERT_TRUE(window.type_into(*window.timeout, "q7w,7"));
  auto with_letters = window.fields_shown();
  ASSERT_FALSE(with_letters.empty()) << "the window did not settle";
  if (auto shot = window.screen.shot()) panel::keep_shot(*shot, "gtk-number-fields-letters");

  ASSERT_TRUE(window.type_into(*window.max_size, "42"));
  ASSERT_TRUE(window.type_into(*window.timeout, "77"));
  auto digits_only = window.fields_shown();
  ASSERT_FALSE(digits_only.empty()) << "the window did not settle";
  EXPECT_TRUE(with_letters == digits_only) << "the fields showed more than the digits typed among letters"
                                           << " (see gtk-number-fields-letters.ppm)";
}

}  // namespace
