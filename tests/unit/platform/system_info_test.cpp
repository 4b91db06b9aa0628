/*
 * Checks the Linux system-information helpers: parsing MemTotal from /proc/meminfo text, the live
 * processor, memory and OS-name readings, and raising the open-file soft limit.
 */
#include "platform/system_info.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace tessivane::platform {
namespace {

TEST(SystemInfo, MemTotalLineGivesBytes) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"MemTotal:       16777216 kB\nMemFree: 1 kB\n", 17179869184ull},
      {"MemFree:  1 kB\nMemTotal: 16777215 kB", 17179868160ull},
      {"MemFree:  1 kB\n", std::nullopt},
      {"MemTotal: lots kB\n", std::nullopt},
      {"MemTotal: 12 MB\n", std::nullopt},
      {"MemTotal: 99999999999999999999 kB\n", std::nullopt},
  };
  // MemTotal is given in kB and answered in bytes, so 16777216 kB × 1024 = 17179869184. The line
  // may stand anywhere in the text. A missing line, a non-numeric value, a unit other than kB or a
  // count that overflows gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(parse_meminfo_total(c.text), c.bytes) << c.text;
}

TEST(SystemInfo, ThisMachineHasProcessorsAndMemory) {
  EXPECT_GT(cpu_count(), 0u);
  auto memory = physical_memory_bytes();
  ASSERT_TRUE(memory);
  EXPECT_GT(*memory, 1ull << 26);
  EXPECT_EQ(os_name(), "linux");
}

TEST(SystemInfo, OpenFileLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // The soft limit is first lowered to 256, so a hard limit at or below 256 would leave no change
  // to observe.
  if (before.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves no room to raise";
  rlimit lowered{256, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raise_open_file_limit(), before.rlim_max);
  rlimit after{};
  ::getrlimit(RLIMIT_NOFILE, &after);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(raise_open_file_limit(), before.rlim_max) << "raising again changes nothing";
  ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace tessivane::platform
