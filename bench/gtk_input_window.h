#pragma once
// One panel build running on a private install folder with the Configuration view open, and the
// input cases of the latency benchmark played on it with real X input. Each case adds its figures
// to the named series of a Figures; a key or a change that never shows counts as kShowLimit.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_input_controls.h"
#include "process_tree.h"

namespace tessivane::bench::input {

using namespace std::chrono_literals;

// The first-run setup done and a bot token: no pairing card, whose run would bind a LAN address.
inline constexpr const char* kEnv = "SETUP_COMPLETE=1\nTELEGRAM_BOT_TOKEN=123456:bench-token\n";
// How long the benchmark waits for a key or a change to show before it counts it as never shown
// (and as this many ms). The benchmark's own bound on a wait, chosen apart from the window's
// answer limit (shell/gtk/input_order.h), which happens to be the same number.
inline constexpr Millis kShowLimit{5000};
// The view's whole column with "Or enter manually" open, on the screen that the benchmark asks
// run-under-x.sh for.
inline constexpr int kWindowHeight = 1900;
inline constexpr const char* kScreenSize = "1280x2000";

struct Series {
  bool count = false;  // a count of keys or of wrong fields, not milliseconds
  std::vector<double> values;
  int missed = 0;  // never shown within kShowLimit (counted in `values` as kShowLimit)
};

// Named series in the order they first come.
class Figures {
 public:
  Series& operator[](const std::string& name) {
    for (auto& [each, series] : all_)
      if (each == name) return series;
    return all_.emplace_back(name, Series{}).second;
  }
  Series& count(const std::string& name) {
    Series& series = (*this)[name];
    series.count = true;
    return series;
  }
  const std::vector<std::pair<std::string, Series>>& all() const { return all_; }

 private:
  std::vector<std::pair<std::string, Series>> all_;
};

// Lowercase letters and digits, the same for the same seed; neighbours repeat now and then, as in
// any real text.
inline std::string text_of(std::size_t length, std::uint32_t seed) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    seed = seed * 1664525u + 1013904223u;
    text.push_back(kAlphabet[(seed >> 16) % 36]);
  }
  return text;
}

// How many of `typed`'s characters are in `got`, in their order: the longest common subsequence.
inline std::size_t kept_in_order(const std::string& typed, const std::string& got) {
  std::vector<std::size_t> row(got.size() + 1, 0), next(got.size() + 1, 0);
  for (char t : typed) {
    for (std::size_t j = 0; j < got.size(); ++j) next[j + 1] = t == got[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
    std::swap(row, next);
  }
  return row[got.size()];
}

class PanelWindow {
 public:
  // `executable`: the panel build to run, named `name`.
  PanelWindow(const std::string& name, const std::string& executable)
      : install_(kEnv, "tessivane-input-latency-" + name, executable), running_(install_, "config") {}
  ~PanelWindow() {
    auto tree = process_tree(running_.pid());
    for (std::size_t i = 1; i < tree.size(); ++i) kill(tree[i], SIGKILL);
  }
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;

  // The view is open with its controls found, and the window has the keyboard's focus.
  bool ready() {
    controls_ = find_controls(screen_, running_, kWindowHeight);
    if (!controls_) return false;
    origin_ = origin_of(screen_.display(), screen_.window());
    sender_.emplace(origin_);
    probe_.emplace(origin_);
    return sender_->ok() && probe_->ok() &&
           panel::run("xdotool windowfocus --sync " + std::to_string(screen_.window())) == 0;
  }

  // Single keys typed slowly at the end of Chat ID's text: from each press to its character drawn.
  void keys_to_screen(Figures& figures, int keys) {
    if (!start_over(controls_->chat_click, controls_->chat)) return;
    for (int i = 0; i < keys; ++i) {
      add(figures["key to screen"], key_to_screen(controls_->chat, static_cast<char>('1' + i % 9)));
      std::this_thread::sleep_for(200ms);
    }
  }

  // Clicks on an enabled tick box: from each release to the box drawn toggled.
  void clicks_to_screen(Figures& figures, int clicks) {
    const Area& box = controls_->ticked_box_area;
    for (int i = 0; i < clicks; ++i) {
      sender_->move(controls_->ticked_box);
      std::this_thread::sleep_for(100ms);
      auto before = probe_->read(box);
      if (!before) return;
      auto click = sender_->click();
      add(figures["click to screen (tick box)"],
          probe_->time_until(
              box, click.release, [&](const Pixels& now) { return pixels_changed(*before, now) >= 20; }, kShowLimit));
      std::this_thread::sleep_for(300ms);
    }
  }

  // A click on the required hook's disabled box, a click into Chat ID, a key: from the key's
  // press to its character drawn.
  void key_after_disabled_click(Figures& figures) {
    if (!start_over(controls_->chat_click, controls_->chat)) return;
    sender_->click_at(controls_->required_box);
    std::this_thread::sleep_for(300ms);
    sender_->click_at(controls_->chat_click);
    std::this_thread::sleep_for(300ms);
    add(figures["key after a click on a disabled box"], key_to_screen(controls_->chat, '5'));
    std::this_thread::sleep_for(1500ms);
  }

  // 30 keys into Chat ID at 5 ms a key, at once a click into Admin User IDs and 10 keys more, then
  // Save: the click's time from its press to the focus drawn in Admin User IDs, beside the time
  // to Chat ID's last character drawn, and what each field then held.
  void click_right_after_keys(Figures& figures, std::uint32_t seed) {
    if (!start_over(controls_->admin_click, controls_->admin, false) ||
        !start_over(controls_->chat_click, controls_->chat, false))
      return;
    std::string first = text_of(30, seed), second = text_of(10, seed + 1);
    auto before = probe_->read(controls_->admin);
    if (!before) return;
    // Until the keys have had time to land: when Admin User IDs first changes (its caret shows),
    // and when Chat ID's text last grew.
    std::atomic<bool> landed{false};
    std::optional<Clock::time_point> focused, last_grown;
    std::thread watch([&] {
      Probe watcher(origin_);
      for (int right = -1; !landed; std::this_thread::sleep_for(kReadPause)) {
        auto asked = Clock::now();
        auto admin = watcher.read(controls_->admin);
        if (!focused && admin && pixels_changed(*before, *admin) >= 4) focused = asked;
        // More than the caret's blink: a character.
        if (auto chat = watcher.read(controls_->chat); chat && ink_right(*chat) > right + 2)
          right = ink_right(*chat), last_grown = asked;
      }
    });
    sender_->type(first, 5ms);
    auto click = sender_->click_at(controls_->admin_click, 5ms);
    sender_->type(second, 5ms);
    std::this_thread::sleep_for(4s);
    landed = true;
    watch.join();
    add(figures["click into a field right after keys"],
        focused ? std::optional(Millis(*focused - click.press)) : std::nullopt);
    // The page's own pace: a click that waits for the keys before it is drawn about when they are.
    if (last_grown)
      figures["  last key of the first field drawn, from it"].values.push_back(
          Millis(*last_grown - click.press).count());
    auto saved = save();
    auto chat = saved ? install_.env_value("TELEGRAM_CHAT_ID").value_or("") : "";
    auto admin = saved ? install_.env_value("TELEGRAM_ALLOWED_USERS").value_or("") : "";
    figures.count("  keys of the first field not in it, of 30")
        .values.push_back(static_cast<double>(first.size() - kept_in_order(first, chat)));
    figures.count("  fields not as typed, of 2").values.push_back((chat != first) + (admin != second));
  }

  // `count` keys into an emptied Chat ID at `delay` a key, at once a click on Save: how many of the
  // keys the saved field lacks.
  void keys_lost(Figures& figures, std::size_t count, std::chrono::milliseconds delay, std::uint32_t seed) {
    if (!start_over(controls_->chat_click, controls_->chat, false)) return;
    std::string text = text_of(count, seed);
    install_.rewrite_env();
    sender_->type(text, delay);
    sender_->click_at(controls_->save, 5ms);
    bool saved = wait_saved();
    auto chat = saved ? install_.env_value("TELEGRAM_CHAT_ID").value_or("") : "";
    std::string name = "keys lost of " + std::to_string(count) + " at " + std::to_string(delay.count()) + " ms";
    figures.count(name).values.push_back(saved ? static_cast<double>(count - kept_in_order(text, chat)) : count);
    if (!saved) ++figures[name].missed;
    std::this_thread::sleep_for(1s);
  }

 private:
  static void add(Series& series, std::optional<Millis> latency) {
    series.values.push_back(latency ? latency->count() : kShowLimit.count());
    if (!latency) ++series.missed;
  }

  // The right end of the field's text (or its caret) once it has held still for 20 ms.
  int ink_at_rest(const Area& area) {
    int right = -1;
    for (int i = 0; i < 4; ++i, std::this_thread::sleep_for(5ms))
      if (auto pixels = probe_->read(area)) right = std::max(right, ink_right(*pixels));
    return right;
  }

  // One key at the caret of the focused field: from its press to the field's text drawn a
  // character longer (a digit is 7 px or more; the caret's blink moves the right end by 2 at most).
  std::optional<Millis> key_to_screen(const Area& field, char key) {
    int before = ink_at_rest(field);
    auto pressed = Clock::now();
    sender_->type(std::string(1, key), 0ms);
    return probe_->time_until(
        field, pressed, [&](const Pixels& now) { return ink_right(now) >= before + 4; }, kShowLimit);
  }

  // The field emptied through the keyboard (and, unless `seeded` is false, one digit typed into
  // it), drawn so: the focus and the caret are in it.
  bool start_over(Point click, const Area& field, bool seeded = true) {
    sender_->click_at(click);
    std::this_thread::sleep_for(150ms);
    sender_->erase_all();
    auto empty = [](const Pixels& now) { return ink_right(now) < 12; };
    bool ready = probe_->time_until(field, Clock::now(), empty, 2 * kShowLimit).has_value();
    if (ready && seeded) {
      sender_->type("0", 0ms);
      auto typed = [](const Pixels& now) { return ink_right(now) >= 12; };
      ready = probe_->time_until(field, Clock::now(), typed, 2 * kShowLimit).has_value();
    }
    if (!ready) std::fprintf(stderr, "a field was not emptied within 10 s: a case left out\n");
    return ready;
  }

  bool wait_saved() {
    for (int i = 0; i < 600 && !install_.env_text().contains("HOOK_EVENTS="); ++i) std::this_thread::sleep_for(100ms);
    return install_.env_text().contains("HOOK_EVENTS=");
  }
  // Once the keys typed before have had time to land: Save, and its file written.
  bool save() {
    std::this_thread::sleep_for(1500ms);
    install_.rewrite_env();
    sender_->click_at(controls_->save);
    bool saved = wait_saved();
    std::this_thread::sleep_for(500ms);
    return saved;
  }

  panel::Install install_;
  panel::Panel running_;
  x::ProgramScreen screen_;
  std::optional<Controls> controls_;
  Point origin_;
  std::optional<Sender> sender_;
  std::optional<Probe> probe_;
};

}  // namespace tessivane::bench::input
