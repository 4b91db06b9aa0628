#include "shell/gtk/tray_wait.h"

#include <glib.h>

#include <algorithm>

namespace tessivane::shell::gtk {

namespace {

constexpr guint kTickMs = 250;
// A tick later than this came after a blocked loop, which counts for no more than this.
constexpr std::int64_t kLongestTickUs = std::int64_t{2} * kTickMs * 1000;
constexpr std::int64_t kWaitUs = std::chrono::microseconds(kTrayWait).count();

gboolean on_tick(gpointer data) { return static_cast<TrayWait*>(data)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }

}  // namespace

void TrayWait::start() {
  cancel();
  last_tick_us_ = g_get_monotonic_time();
  counted_us_ = 0;
  source_ = g_timeout_add(kTickMs, on_tick, this);
}

void TrayWait::cancel() {
  if (source_) g_source_remove(source_);
  source_ = 0;
}

bool TrayWait::tick() {
  std::int64_t now = g_get_monotonic_time();
  counted_us_ += std::clamp<std::int64_t>(now - last_tick_us_, 0, kLongestTickUs);
  last_tick_us_ = now;
  if (counted_us_ < kWaitUs) return true;
  source_ = 0;
  if (on_over_) on_over_();
  return false;
}

}  // namespace tessivane::shell::gtk
