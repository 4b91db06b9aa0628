#pragma once
// The application handle that commands, hooks and tray actions receive: the shell, the
// runtime and the settings, all of which live for the whole process.

#include "core/settings.h"
#include "runtime/runtime.h"
#include "shell/core.h"

#include <atomic>

namespace tessivane::app {

struct App {
  shell::ShellCore& shell;
  runtime::Runtime& runtime;
  const Settings& settings;
};

// Set (never cleared) when the user asked to end the panel; read by the close hook. The one
// piece of process-wide mutable state.
inline std::atomic<bool> quit_requested{false};

}  // namespace tessivane::app
