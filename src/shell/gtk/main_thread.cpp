#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace tessivane::shell::gtk {

namespace {
std::atomic<std::thread::id> main_thread_id{};

gboolean run_work(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> work) {
  // g_idle_add_full (not g_main_context_invoke): invoke would run the work on the calling thread
  // whenever it manages to acquire the default context, e.g. after the loop has ended.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new std::function<void()>(std::move(work)),
                  free_work);
}

void run_on_main(std::function<void()> work) {
  if (on_main_thread())
    work();
  else
    post_to_main(std::move(work));
}

}  // namespace tessivane::shell::gtk
