#pragma once
// Starting the panel again in place: the same executable with the same arguments, same process.

#include <string>

namespace tessivane::shell::gtk {

// Replaces the process image by a fresh start of /proc/self/exe with the same arguments; returns
// only when that failed, with the system's error text. Called once the loop has ended and the
// windows are gone.
std::string restart_process();

}  // namespace tessivane::shell::gtk
