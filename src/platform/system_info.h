#pragma once
// Facts about the computer for the support bundle, and the process's own limit on open files.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessivane::platform {

// Logical processors this process may run on; 0 when unknown.
unsigned cpu_count();

// Total physical memory in bytes, or nullopt when it cannot be read.
std::optional<std::uint64_t> physical_memory_bytes();

// Reads the "MemTotal:" line (in kB) of /proc/meminfo-style text, answered in bytes.
std::optional<std::uint64_t> parse_meminfo_total(std::string_view meminfo);

// Operating system and processor architecture names ("linux", "x86_64").
std::string_view os_name();
std::string_view arch_name();

// Raises the soft limit on open files to the hard limit (the desktop's usual soft limit of
// 1,024 is easily reached by a panel that also serves a LAN page). Answers the soft limit in
// force afterwards, 0 when it cannot be read; a refused raise leaves the old limit.
std::uint64_t raise_open_file_limit();

// The soft limit on open files in force, 0 when it cannot be read or there is none.
std::uint64_t open_file_limit();

}  // namespace tessivane::platform
