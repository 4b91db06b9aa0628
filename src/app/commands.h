#pragma once
// The command table: the named commands the page calls, each answered inside the call
// (synchronous) or by a task on the async runtime.

#include "app/app.h"
#include "shell/call.h"

#include <string_view>
#include <vector>

namespace tessivane::app {

// The shell's command handler. True when the name is in the table (the call is then answered,
// now or by its task); false otherwise, and the call is left to the shell's not-found answer.
bool dispatch_command(App& app, shell::Call& call);

// Every name in the table, in table order.
std::vector<std::string_view> command_names();

}  // namespace tessivane::app
