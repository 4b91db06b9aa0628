#include "pairing/firewall.h"

#include "core/text.h"

namespace tessivane::pairing {

RuleQueryOutcome query_firewall_rule(std::string rule_name) {
  auto command = platform::firewall_rule_query(rule_name);
  if (!command) return std::unexpected(std::string("the firewall rule query is not available on this system"));
  return platform::run_captured(command->program, command->args);
}

bool judge_firewall_query(const std::optional<runtime::Outcome<RuleQueryOutcome>>& finished) {
  if (!finished || !*finished || !**finished) return true;
  const platform::CapturedRun& run = ***finished;
  if (run.exit_code == 0) return text::contains(text::utf8_lossy(run.standard_output), kFirewallRuleName);
  return run.exit_code != 1;
}

runtime::Task<bool> check_firewall_rule_with(runtime::Runtime& runtime, std::function<RuleQueryOutcome()> query,
                                             std::chrono::milliseconds limit) {
  // The job runs in a task of its own, so that the wait can be given up while the job (and its
  // child process) ends by itself.
  auto job = runtime.spawn_with_handle(runtime.blocking(std::move(query)));
  auto finished = co_await job.join_for(limit);
  if (!finished) co_return true;
  // A join error and a job error both mean the look-up failed.
  if (!*finished) co_return true;
  co_return judge_firewall_query(std::optional(std::move(**finished)));
}

runtime::Task<bool> check_firewall_rule(runtime::Runtime& runtime) {
  std::function<RuleQueryOutcome()> query = [] { return query_firewall_rule(std::string(kFirewallRuleName)); };
  bool present = co_await check_firewall_rule_with(runtime, query, kFirewallQueryLimit);
  co_return present;
}

}  // namespace tessivane::pairing
