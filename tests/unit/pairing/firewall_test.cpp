/*
 * Tests the firewall-rule check by giving it a shell script that plays the part of the system rule
 * query. The fixture writes each script to its own numbered file in a private folder and makes it
 * executable. It then hands `check_firewall_rule_with` a callable that runs the script through
 * `platform::run_captured` with the `advfirewall … name=` arguments. `check` blocks the runtime
 * until the answer comes. The cases pin down when the rule counts as present: the exact name on
 * stdout with exit 0, or any failed, crashed or timed-out lookup.
 */
#include "pairing/firewall.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tessivane::pairing {
namespace {

using namespace std::chrono_literals;

// A stand-in for the system's rule query: a script that prints `output` and exits with `code`.
class FirewallCheck : public ::testing::Test {
 protected:
  // The folder is removed with an `error_code` overload, so a failed removal in the destructor
  // does not throw.
  FirewallCheck() { dir = fakes::make_private_dir("tessivane-fw"); }
  ~FirewallCheck() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::function<RuleQueryOutcome()> query(const std::string& script) {
    // The counter gives each script its own file, so the several queries one test makes never
    // overwrite each other.
    auto path = dir / ("netsh-" + std::to_string(counter++));
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    // Execute permission lets the file run directly through its `#!` line.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    // `path` is captured by value, so the callable stays valid after `query` returns.
    return [path] {
      return platform::run_captured(path.string(),
                                    {"advfirewall", "firewall", "show", "rule", "name=" + std::string(kFirewallRuleName)});
    };
  }
  bool check(const std::string& script, std::chrono::milliseconds limit = 5s) {
    return *runtime.block_on(check_firewall_rule_with(runtime, query(script), limit));
  }

  std::filesystem::path dir;
  int counter = 0;
  runtime::Runtime runtime;
};

TEST_F(FirewallCheck, JudgesExitCodeAndOutput) {
  struct Case {
    std::string script;
    bool present;
  };
  const Case cases[] = {
      {"echo 'Rule Name: Tessivane QR Pairing'; exit 0", true},
      {"printf 'Rule Name: \\377\\376Tessivane QR Pairing\\377'; exit 0", true},
      {"echo 'Rule Name: Other Rule'; exit 0", false},
      {"echo 'Rule Name: tessivane qr pairing'; exit 0", false},
      {"echo 'Tessivane QR Pairing' >&2; exit 0", false},
      {"echo 'Tessivane QR Pairing'; exit 1", false},
      {"echo 'No rules match the specified criteria.'; exit 1", false},
      {"exit 2", true},
      {"kill -9 $$", true},
  };
  // Exit 1 reads as absent even with the name printed. Exit 2 and a killed process both answer
  // true. Matching is case-sensitive, and stderr is ignored.
  for (const auto& c : cases) EXPECT_EQ(check(c.script), c.present) << c.script;
}

TEST_F(FirewallCheck, ArgumentsReachTheQueryWhole) {
  // The script exits 1 only when exactly five arguments arrive, with the fifth holding the whole
  // `name=` text, spaces included.
  EXPECT_FALSE(check(R"([ "$#" = 5 ] && [ "$5" = "name=Tessivane QR Pairing" ] && [ "$1" = advfirewall ] && exit 1; exit 0)"));
}

TEST_F(FirewallCheck, LookupFailuresAnswerTrue) {
  auto missing = [] { return platform::run_captured("/nonexistent/netsh", {}); };
  EXPECT_TRUE(*runtime.block_on(check_firewall_rule_with(runtime, missing, 5s)));
  auto crashing = []() -> RuleQueryOutcome { throw std::runtime_error("boom"); };
  EXPECT_TRUE(*runtime.block_on(check_firewall_rule_with(runtime, crashing, 5s)));
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(check("sleep 6; exit 1", 300ms));
  // The script sleeps 6 s against a 300 ms limit. Returning in under 4 s shows the check stops
  // waiting at the limit and answers true.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "the query is given up at its limit";
}

TEST_F(FirewallCheck, ThisSystemOffersNoQuery) {
  // The direct query yields nothing on this system, yet the full check still answers true, as for
  // the other failed lookups.
  EXPECT_FALSE(query_firewall_rule(std::string(kFirewallRuleName)));
  EXPECT_TRUE(*runtime.block_on(check_firewall_rule(runtime)));
}

}  // namespace
}  // namespace tessivane::pairing
