#pragma once
// Facts about the computer for the support bundle.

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

}  // namespace tessivane::platform
