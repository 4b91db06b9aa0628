#pragma once
// Real input to a window on the virtual display, and the moment the screen shows what it did, for
// the window's input latency benchmark. Keys and buttons go through XTEST from this process, as a
// keyboard and a mouse send them, so the time of each is known to well under a millisecond;
// starting xdotool for each would add its own start-up to every figure. The probe reads one small
// rectangle of the screen over and over until it shows the change looked for. Each of the two
// holds its own connection to the display, so that a probe may watch from a thread of its own
// while keys go on being sent.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessivane::bench::input {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// A point and a rectangle in the window's own coordinates.
struct Point {
  int x = 0, y = 0;
};
struct Area {
  int left = 0, top = 0, width = 0, height = 0;
};

// The screen's pixels in an area, as 0xRRGGBB, row by row.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> values;
  bool operator==(const Pixels&) const = default;
};

// Where the window's top-left corner is on the screen.
inline Point origin_of(Display* display, Window window) {
  Window child;
  Point origin;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &origin.x, &origin.y, &child);
  return origin;
}

class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {}
  ~Connection() {
    if (display_) XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* display() const { return display_; }

 private:
  Display* display_;
};

// Keys and the first mouse button, sent as the devices send them, at points of one window.
class Sender {
 public:
  explicit Sender(Point origin) : origin_(origin) {
    for (char c = '0'; c <= '9'; ++c) codes_[static_cast<unsigned char>(c)] = code_of(std::string(1, c));
    for (char c = 'a'; c <= 'z'; ++c) codes_[static_cast<unsigned char>(c)] = code_of(std::string(1, c));
  }
  bool ok() const { return connection_.display() && codes_['a'] && codes_['0']; }

  void press(KeySym sym, bool down) { send_key(XKeysymToKeycode(connection_.display(), sym), down); }
  // Ctrl+A then BackSpace: whatever the focused field holds goes.
  void erase_all() {
    press(XK_Control_L, true), press(XK_a, true), press(XK_a, false), press(XK_Control_L, false);
    press(XK_BackSpace, true), press(XK_BackSpace, false);
    XSync(connection_.display(), False);
  }

  // Types `text` (lowercase letters and digits) as `xdotool type --delay` does: half the delay
  // after each press and half after each release. No delay: every key at once, as an auto-type
  // of a password manager sends them.
  void type(std::string_view text, std::chrono::milliseconds delay) {
    for (char c : text) {
      send_key(codes_[static_cast<unsigned char>(c)], true);
      if (delay.count() > 0) std::this_thread::sleep_for(delay / 2);
      send_key(codes_[static_cast<unsigned char>(c)], false);
      if (delay.count() > 0) std::this_thread::sleep_for(delay / 2);
    }
    XSync(connection_.display(), False);
  }

  void move(Point at) {
    XTestFakeMotionEvent(connection_.display(), -1, origin_.x + at.x, origin_.y + at.y, CurrentTime);
    XSync(connection_.display(), False);
  }

  struct Click {
    Clock::time_point press, release;
  };
  // A press and, 20 ms later, the release of `button` where the pointer is, as a quick hand
  // clicks. A field takes the focus at the press, a box toggles at the release.
  Click click(int button = 1) {
    Click times;
    times.press = Clock::now();
    XTestFakeButtonEvent(connection_.display(), static_cast<unsigned>(button), True, CurrentTime);
    XSync(connection_.display(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    times.release = Clock::now();
    XTestFakeButtonEvent(connection_.display(), static_cast<unsigned>(button), False, CurrentTime);
    XSync(connection_.display(), False);
    return times;
  }

  // The pointer moves to `at` and clicks `pause` later.
  Click click_at(Point at, std::chrono::milliseconds pause = std::chrono::milliseconds(30)) {
    move(at);
    std::this_thread::sleep_for(pause);
    return click();
  }

 private:
  KeyCode code_of(const std::string& name) const {
    return connection_.display() ? XKeysymToKeycode(connection_.display(), XStringToKeysym(name.c_str())) : 0;
  }
  void send_key(KeyCode code, bool down) {
    XTestFakeKeyEvent(connection_.display(), code, down ? True : False, CurrentTime);
    XFlush(connection_.display());
  }

  Connection connection_;
  Point origin_;
  std::array<KeyCode, 128> codes_{};
};

// Between two reads of the probe: 2 ms, well under a frame of a 60 Hz screen, leaves the X server
// free for the panel's drawing.
inline constexpr std::chrono::microseconds kReadPause{2000};

// Reads areas of one window from the screen.
class Probe {
 public:
  explicit Probe(Point origin) : origin_(origin) {}
  bool ok() const { return connection_.display() != nullptr; }

  std::optional<Pixels> read(const Area& area) const {
    Display* display = connection_.display();
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), origin_.x + area.left, origin_.y + area.top,
                  static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Pixels pixels{area.width, area.height, {}};
    pixels.values.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
    for (int row = 0; row < area.height; ++row)
      for (int column = 0; column < area.width; ++column)
        pixels.values.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xffffff));
    XDestroyImage(image);
    return pixels;
  }

  // From `from` on, the time until a read of `area` shows what `shows` looks for, counted to the
  // moment that read was asked for; nothing within `limit`.
  std::optional<Millis> time_until(const Area& area, Clock::time_point from,
                                   const std::function<bool(const Pixels&)>& shows, Millis limit) const {
    for (;;) {
      auto asked = Clock::now();
      if (Millis(asked - from) > limit) return std::nullopt;
      if (auto pixels = read(area); pixels && shows(*pixels)) return Millis(asked - from);
      std::this_thread::sleep_for(kReadPause);
    }
  }

 private:
  Connection connection_;
  Point origin_;
};

// The rightmost column that holds a bright pixel (the panel's text colour, or its caret), -1 where
// none does; a field's placeholder and border are far darker.
inline int ink_right(const Pixels& pixels) {
  int right = -1;
  for (int row = 0; row < pixels.height; ++row)
    for (int column = pixels.width - 1; column > right; --column)
      if (((pixels.values[static_cast<std::size_t>(row * pixels.width + column)] >> 8) & 0xff) >= 160) {
        right = column;
        break;
      }
  return right;
}

inline int pixels_changed(const Pixels& a, const Pixels& b) {
  if (a.values.size() != b.values.size()) return static_cast<int>(b.values.size());
  int changed = 0;
  for (std::size_t i = 0; i < a.values.size(); ++i) changed += a.values[i] != b.values[i];
  return changed;
}

}  // namespace tessivane::bench::input
