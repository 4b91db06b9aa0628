#pragma once
// check_firewall_rule: whether the system firewall holds the pairing rule. The answer is false
// only when the rule query ends with 1, or with 0 without the rule's name in its output; every
// other outcome, every failure of the look-up included, answers true.

#include "platform/network.h"
#include "runtime/runtime.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessivane::pairing {

inline constexpr std::string_view kFirewallRuleName = "Tessivane QR Pairing";
inline constexpr std::chrono::milliseconds kFirewallQueryLimit{5000};

// One run of the system's rule query, or why it could not be started. Blocking.
using RuleQueryOutcome = std::expected<platform::CapturedRun, std::string>;
RuleQueryOutcome query_firewall_rule(std::string rule_name);

// The judging: `finished` is nullopt when the query did not end in time, an error when its job
// failed on the blocking pool.
bool judge_firewall_query(const std::optional<runtime::Outcome<RuleQueryOutcome>>& finished);

runtime::Task<bool> check_firewall_rule(runtime::Runtime& runtime);

// The same with another query and limit (tests).
runtime::Task<bool> check_firewall_rule_with(runtime::Runtime& runtime, std::function<RuleQueryOutcome()> query,
                                             std::chrono::milliseconds limit);

}  // namespace tessivane::pairing
