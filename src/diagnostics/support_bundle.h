#pragma once
// The support bundle: the service's logs and reports (from its API, else from its files), a few
// .env values without secrets and facts about the computer, posted to the support endpoint.

#include "core/settings.h"
#include "env/env_file.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessivane::diagnostics {

// The most that the service's /logs/collect reply may hold: its six logs are the service's own
// to size, so the bound stands well above what they come to, yet keeps a squatter on the
// service's port from filling the panel's memory.
inline constexpr std::size_t kCollectedLogsReplyLimit = std::size_t{64} << 20;

struct CollectedLogs {
  std::string service_log;
  std::string error_log;
  std::string hook_events;
  std::string stderr_log;
  std::string health_report;
  std::string stop_stats;
};

struct MachineFacts {
  unsigned cpu_count = 0;
  std::uint64_t ram_gb = 0;
  std::uint64_t unix_time = 0;
};

// The six string fields of a /logs/collect reply; missing or non-string fields stay empty.
CollectedLogs parse_collected_logs(std::string_view body);

// When the service gave no service log: the panel's own reads of the files the service left.
void apply_local_fallback(const Settings& settings, CollectedLogs& logs);

// The bundle as compact JSON with sorted keys. The secret keys of `env` never enter it, and
// their values are masked wherever they occur in its texts.
std::string build_support_bundle(const CollectedLogs& logs, env::EnvMap env, const MachineFacts& facts,
                                 const std::string& crash_report);

// The answer when the network pool had no slot left to run the bundle in: it had no HTTP client.
// Nothing is read or sent then.
std::string client_refused();

// Collects and uploads; answers "Logs submitted successfully" or the failure's text.
std::expected<std::string, std::string> send_support_logs(const Settings& settings);

}  // namespace tessivane::diagnostics
