#pragma once
// The service's crash and health reports, passed on as text ("null" where there is none).

#include "core/settings.h"

#include <cstddef>
#include <expected>
#include <string>

namespace tessivane::diagnostics {

// Reports are a few KiB of JSON; a larger file is refused as unreadable rather than read.
inline constexpr std::size_t kReportReadLimit = std::size_t{8} << 20;

// The newest crash-*.json of the data folder's diagnostics folder, or "null".
std::expected<std::string, std::string> get_crash_report(const Settings& settings);

// health-report.json of the diagnostics folder, or "null". Runs no check itself.
std::expected<std::string, std::string> run_health_checks(const Settings& settings);

// GET /diagnostics/health of the running service (10 s for the whole exchange): its body.
std::expected<std::string, std::string> refresh_health_checks(const Settings& settings);

}  // namespace tessivane::diagnostics
