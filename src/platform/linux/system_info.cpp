/*
 * Reports facts about the Linux host: the processors this process may use, total memory read from
 * /proc/meminfo, and the soft limit on open files, which it can raise to the hard limit. The
 * architecture name is fixed at compile time.
 */
#include "platform/system_info.h"

#include "platform/files.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace tessivane::platform {

unsigned cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask holds only the processors this process may run on, which can be fewer than
  // those online. A failed call or an empty mask falls back to the online count.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

std::optional<std::uint64_t> parse_meminfo_total(std::string_view meminfo) {
  constexpr std::string_view key = "MemTotal:";
  std::size_t pos = 0;
  while (pos < meminfo.size()) {
    std::size_t end = meminfo.find('\n', pos);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    std::size_t digits = line.find_first_not_of(' ');
    if (digits == std::string_view::npos) return std::nullopt;
    line.remove_prefix(digits);
    std::uint64_t kib = 0;
    auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
    std::string_view unit(rest, static_cast<std::size_t>(line.data() + line.size() - rest));
    // For "MemTotal:   16384 kB", kib is 16384 and unit is " kB", which answers 16,777,216 bytes.
    // Any other trailing text, or a value above UINT64_MAX / 1024, answers nullopt.
    if (ec != std::errc{} || unit != " kB" || kib > UINT64_MAX / 1024) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> physical_memory_bytes() {
  auto text = read_file("/proc/meminfo");
  if (!text) return std::nullopt;
  return parse_meminfo_total(*text);
}

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::uint64_t open_file_limit() {
  rlimit limit{};
  // An unlimited soft limit is reported as 0 here, whereas raise_open_file_limit returns rlim_cur
  // as it stands.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

std::string_view os_name() { return "linux"; }

std::string_view arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace tessivane::platform
