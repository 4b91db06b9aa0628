#pragma once
// Start-up pieces shared by the panel and the test shell: the application context, built on its
// own start-up thread, and the shell's view of it.

#include "config/context.h"
#include "shell/core.h"

namespace tessivane::app {

// Builds the context with `generate_context` on a named thread with an 8 MiB stack and waits
// for it. Ends the process: with the fatal error "unable to create thread with 8MiB stack" when
// the thread cannot be made, and with exit code 101 when building the context throws.
config::AppContext build_context_on_startup_thread(shell::AssetTable assets);

// What the shell needs of the context. The pointers refer into `context`, which must outlive
// the shell.
shell::ShellConfig shell_config(const config::AppContext& context);

}  // namespace tessivane::app
