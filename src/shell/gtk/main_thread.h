#pragma once
// GTK and WebKit may only be touched on the thread that runs the GTK main loop. Work that starts
// on another thread (answers of command tasks, events, tray text changes) hops there first.

#include <functional>

namespace tessivane::shell::gtk {

// Marks the calling thread as the GTK thread; called once by GtkShell::run before the loop.
void mark_main_thread();
bool on_main_thread();

// Queues `work` on the GTK main context; it runs on the main thread once the loop gets to it.
void post_to_main(std::function<void()> work);

// Runs `work` at once when called on the main thread, else queues it.
void run_on_main(std::function<void()> work);

}  // namespace tessivane::shell::gtk
