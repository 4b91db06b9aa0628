#pragma once
// This process's memory as the kernel counts it, for the scripted memory benchmarks.

#include <fstream>
#include <string>

namespace tessivane::bench {

// A field of /proc/self/status in KiB (VmRSS, VmHWM, ...), or -1.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return -1;
}

// Sets the peak-RSS mark (VmHWM) back to the current RSS.
inline bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

}  // namespace tessivane::bench
