#pragma once
// What the virtual display shows of one program's window, for the GTK tests and the GTK
// benchmark. No window manager runs there: top-level windows are the root's children, and a
// close request is sent the way a window manager sends it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace tessivane::test::x {

// Windows come and go while they are read: a request about a window that has just gone fails
// and answers nothing, instead of ending the process as Xlib's default error handler does.
inline void tolerate_vanished_windows() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

// The program's largest viewable top-level window (GTK sets _NET_WM_PID), or 0.
inline Window window_of(Display* display, pid_t pid) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr, found = 0;
  unsigned count = 0;
  long best = 0;
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XWindowAttributes attributes;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success && data && items == 1 &&
        static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && long{attributes.width} * attributes.height > best) {
      best = long{attributes.width} * attributes.height;
      found = children[i];
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

inline Rgb rgb_of(std::uint32_t pixel) {
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
          static_cast<int>(pixel & 0xff)};
}

inline bool near(std::uint32_t pixel, Rgb colour, int tolerance) {
  Rgb p = rgb_of(pixel);
  return std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
         std::abs(p.b - colour.b) <= tolerance;
}

// Pixels as 0xRRGGBB, row by row.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// The top-left `width` x `height` of what the screen shows of `window` (less where the window or
// the screen is smaller). Read from the root window: the web view's content is not part of what
// the window itself hands out.
inline std::optional<Shot> grab(Display* display, Window window, int width, int height) {
  XWindowAttributes attributes, screen;
  Window root = DefaultRootWindow(display), child;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
      !XGetWindowAttributes(display, root, &screen))
    return std::nullopt;
  int x = 0, y = 0;
  if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return std::nullopt;
  Shot shot;
  shot.width = std::min({width, attributes.width, screen.width - x});
  shot.height = std::min({height, attributes.height, screen.height - y});
  if (x < 0 || y < 0 || shot.width <= 0 || shot.height <= 0) return std::nullopt;
  XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(shot.width),
                            static_cast<unsigned>(shot.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  shot.pixels.reserve(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
  for (int row = 0; row < shot.height; ++row)
    for (int column = 0; column < shot.width; ++column)
      shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xffffff));
  XDestroyImage(image);
  return shot;
}

// A run of rows down one column of a shot.
struct Segment {
  int top = 0, bottom = 0;
  int centre() const { return (top + bottom) / 2; }
};

// The runs of at least 15 border-coloured pixels down column `column`, from row `from` on: the
// left edges of the product page's fields there (their rounded corners left out).
inline std::vector<Segment> border_segments(const Shot& shot, int column, int from) {
  std::vector<Segment> segments;
  for (int row = from, start = -1; row <= shot.height; ++row) {
    bool border = row < shot.height && near(shot.at(column, row), {42, 42, 62}, 6);
    if (border && start < 0) start = row;
    if (border || start < 0) continue;
    if (row - start >= 15) segments.push_back({start, row - 1});
    start = -1;
  }
  return segments;
}

// The product page's header: its gold Start button on the header's near-black, counted in the
// window's 900 x 55 header strip. A blank, white or unstyled page has neither.
inline constexpr int kHeaderStripWidth = 900, kHeaderStripHeight = 55;
inline bool header_shown(const Shot& strip) {
  long gold = 0, dark = 0;
  for (std::uint32_t p : strip.pixels) {
    gold += near(p, {212, 175, 80}, 16);
    dark += near(p, {18, 18, 30}, 6);
  }
  return gold > 300 && dark > 20000;
}

// Below the header and the tab bar: the active view.
inline constexpr int kViewTop = 100;

// A connection to the display, and the window of one program once its page shows.
class ProgramScreen {
 public:
  ProgramScreen() : display_(XOpenDisplay(nullptr)) { tolerate_vanished_windows(); }
  ~ProgramScreen() {
    if (display_) XCloseDisplay(display_);
  }
  ProgramScreen(const ProgramScreen&) = delete;
  ProgramScreen& operator=(const ProgramScreen&) = delete;
  Display* display() const { return display_; }

  // The whole window once the page's header shows, within 30 s.
  std::optional<Shot> rendered_window(pid_t pid) {
    for (int i = 0; i < 600; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      if (!window_) window_ = window_of(display_, pid);
      if (!window_) continue;
      auto strip = grab(display_, window_, kHeaderStripWidth, kHeaderStripHeight);
      if (strip && header_shown(*strip)) return shot();
    }
    return std::nullopt;
  }
  std::optional<Shot> shot() { return grab(display_, window_, 4096, 4096); }
  Window window() const { return window_; }

 private:
  Display* display_;
  Window window_ = 0;
};

inline void send_close_request(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace tessivane::test::x
