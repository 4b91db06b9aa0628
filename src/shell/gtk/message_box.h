#pragma once
// Native message boxes: a GTK message dialog without a parent, answered through its response
// signal, so the main loop keeps running while it is open.

#include "shell/shell.h"

namespace tessivane::shell::gtk {

// GTK thread only. `on_closed` gets true for Yes or OK, false for No or a dismissed box.
void open_message_box(const MessageBoxSpec& spec, std::function<void(bool)> on_closed);

}  // namespace tessivane::shell::gtk
