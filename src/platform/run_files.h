#pragma once
// What a run leaves in a shared folder (the tray's icon folder, the test shell's address file).
// Each is named after the run's PID, so that a later run can tell those of runs that have ended
// (killed, crashed) from those of runs that still go on, and remove the first; and a file can be
// removed when a signal ends the run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessivane::platform {

// `prefix` and this run's PID: the start of a name that tells this run's things from others'.
std::string run_name(std::string_view prefix);

// The PID that `name` carries right after `prefix`: digits up to the end or up to a "-".
std::optional<std::uint32_t> run_pid_in_name(std::string_view name, std::string_view prefix);

// False while `pid` is a live process of this program's own executable; a PID taken over since by
// another program, or a process that is gone or a zombie, is a run that has ended.
bool run_has_ended(std::uint32_t pid);

// Whether `name` carries, right after `prefix`, the PID of a run that has ended.
bool names_ended_run(std::string_view name, std::string_view prefix);

// Removes the file at `path` when the process is ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT, each
// of which still ends it as it would have; a signal that the process was started to ignore (as
// `nohup` does) stays ignored. One file per process, its path under PATH_MAX (false otherwise).
bool remove_file_on_exit_signals(const std::string& path);

// Removes that file now, for a run that ends by its own exit.
void remove_file_of_exit_signals();

}  // namespace tessivane::platform
