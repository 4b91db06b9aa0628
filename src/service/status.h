#pragma once
// The service's state as the UI sees it, and the /health read that adds version and counters.

#include "core/settings.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessivane::service {

struct ServiceStatus {
  bool running = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> uptime_secs;
  std::optional<std::string> version;
  std::optional<std::uint32_t> sessions_today;
  std::optional<std::uint32_t> commits_reviewed;
  std::optional<std::uint32_t> hooks_triggered;

  bool operator==(const ServiceStatus&) const = default;
};

// Keys in the fixed order running, pid, uptime_secs, version, sessions_today,
// commits_reviewed, hooks_triggered; absent values are null.
nlohmann::ordered_json to_json(const ServiceStatus& status);

// Copies version and counters from a /health reply body; anything unusable stays null.
void apply_health_reply(std::string_view body, ServiceStatus& status);

// For a running service: GET /health (1 s for the whole exchange) into `status`. Never fails.
void fill_health(const Settings& settings, ServiceStatus& status);

// What get_service_status answers: status(), then fill_health() when running.
std::expected<ServiceStatus, std::string> status_with_health(const Settings& settings);

// stop_service waits this long for service::stop, then answers kStopTimedOut.
inline constexpr std::chrono::seconds kStopCommandLimit{60};
inline constexpr std::string_view kStopTimedOut = "Stop timed out after 60s \u2014 use Force Kill";

}  // namespace tessivane::service
