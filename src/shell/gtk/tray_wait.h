#pragma once
// The wait for a tray to show the icon before a window hidden to the tray is shown again. A tray
// host takes a new icon at once, and one that comes and goes (an icon moving from an XEmbed tray
// to a StatusNotifierItem host, a desktop's shell restarting) is back within kTrayWait. GTK
// thread only.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tessivane::shell::gtk {

inline constexpr std::chrono::seconds kTrayWait{5};

// Counts only the time the GTK loop runs: while the main thread is blocked (a start at login
// waits up to 8 s for the service) no tray host's answer can come in, so that time must not use
// the wait up.
class TrayWait {
 public:
  explicit TrayWait(std::function<void()> on_over) : on_over_(std::move(on_over)) {}
  ~TrayWait() { cancel(); }
  TrayWait(const TrayWait&) = delete;
  TrayWait& operator=(const TrayWait&) = delete;

  // From now, also while a wait is on.
  void start();
  void cancel();

  // The loop's timer; not for other callers.
  bool tick();

 private:
  std::function<void()> on_over_;
  unsigned source_ = 0;
  std::int64_t last_tick_us_ = 0;  // monotonic
  std::int64_t counted_us_ = 0;
};

}  // namespace tessivane::shell::gtk
