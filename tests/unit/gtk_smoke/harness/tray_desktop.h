#pragma once
// What a desktop's tray hosts and window manager see of the panel on the virtual display, for the
// GTK tests of the close and the tray: the requests and unmaps that reach the root window, and the
// tray hosts the test starts and ends: an XEmbed system tray, a StatusNotifierWatcher whose host
// it switches on and off, and a host of its own process beside that watcher. The test target
// defines TESSIVANE_X_TRAY and TESSIVANE_SNI_WATCHER.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

// Last: Xlib's macros (None, Status, True, ...) stay out of the headers above.
#include "launch.h"
#include "x_screen.h"

namespace tessivane::test::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What reaches the root window of the top-level windows, as a window manager would hear it: the
// requests to become iconic (WM_CHANGE_STATE), the maps and the unmaps, each counted per window.
class RootEvents {
 public:
  explicit RootEvents(Display* display)
      : display_(display), change_state_(XInternAtom(display, "WM_CHANGE_STATE", False)) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
  }
  int iconify_requests(Window window) {
    read();
    return iconify_[window];
  }
  // Unmaps of the top-level windows of process `pid` so far.
  int unmaps(pid_t pid) { return count_of(unmaps_, pid, 0); }
  // Maps of those larger than an icon (which maps on the root window when its tray ends).
  int window_maps(pid_t pid) { return count_of(maps_, pid, 100); }

 private:
  void read() {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == change_state_ &&
          event.xclient.data.l[0] == IconicState)
        ++iconify_[event.xclient.window];
      if (event.type == UnmapNotify) ++unmaps_[event.xunmap.window];
      if (event.type == MapNotify) ++maps_[event.xmap.window];
    }
  }
  int count_of(const std::map<Window, int>& counts, pid_t pid, int wider_than) {
    read();
    int count = 0;
    XWindowAttributes attributes;
    for (auto [window, n] : counts)
      if (window_pid(window) == pid && XGetWindowAttributes(display_, window, &attributes) &&
          attributes.width > wider_than)
        count += n;
    return count;
  }
  pid_t window_pid(Window window) {
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &items, &after, &data) == Success &&
        data && items == 1)
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
  }

  Display* display_;
  Atom change_state_;
  std::map<Window, int> iconify_, unmaps_, maps_;
};

inline bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

template <class F>
bool within(std::chrono::milliseconds limit, F condition) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(50ms)) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

// How many lines of the file `path` begin with `prefix`.
inline int lines_starting(const fs::path& path, const std::string& prefix) {
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.starts_with(prefix);
  return count;
}

// The XEmbed tray host on the display, its lines kept in a file.
class TrayHost {
 public:
  explicit TrayHost(fs::path lines) : lines_(std::move(lines)) {
    int fd = open(lines_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = spawn_program({TESSIVANE_X_TRAY}, {}, {.stdout_fd = fd, .stderr_path = {}});
    close(fd);
  }
  ~TrayHost() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool has(const std::string& prefix) const { return lines_starting(lines_, prefix) > 0; }

 private:
  fs::path lines_;
  pid_t pid_;
};

// The StatusNotifierWatcher on the session bus, told over its stdin whether a host is there. The
// pipe is close-on-exec: a panel started later must not hold the watcher's stdin open.
class Watcher {
 public:
  explicit Watcher(fs::path lines)
      : lines_(std::move(lines)),
        input_(popen(("exec " + std::string(TESSIVANE_SNI_WATCHER) + " >" + lines_.string()).c_str(), "we")) {}
  ~Watcher() {
    if (input_) pclose(input_);  // the watcher ends with its stdin
    fs::remove(lines_);
  }
  int lines(const std::string& prefix) const { return lines_starting(lines_, prefix); }
  // The bus connection of the item that registered last.
  std::string item() const {
    std::ifstream in(lines_);
    std::string last;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("item ")) last = line.substr(5);
    return last;
  }
  void tell(const char* line) {
    std::fprintf(input_, "%s\n", line);
    std::fflush(input_);
  }

 private:
  fs::path lines_;
  FILE* input_;
};

// A StatusNotifierItem host of its own process, registered with the Watcher; the watcher takes it
// as gone when its bus connection ends, and says nothing then.
class StatusNotifierHost {
 public:
  explicit StatusNotifierHost(fs::path lines) : lines_(std::move(lines)) {
    int fd = open(lines_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = spawn_program({TESSIVANE_SNI_WATCHER, "--host"}, {}, {.stdout_fd = fd, .stderr_path = {}});
    close(fd);
  }
  ~StatusNotifierHost() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fs::remove(lines_);
  }
  bool registered() const { return lines_starting(lines_, "registered") > 0; }

 private:
  fs::path lines_;
  pid_t pid_;
};

}  // namespace tessivane::test::desktop
