#include "diagnostics/reports.h"

#include "core/text.h"
#include "diagnostics/file_choice.h"
#include "http/client.h"
#include "platform/files.h"
#include "service/paths.h"

namespace tessivane::diagnostics {

// A report fetched from the service is held to the bound of a report read from its file, which is
// the bound every reply has unless its caller names another: one figure, not two that drift.
static_assert(kReportReadLimit == http::kDefaultMaxBody);

namespace {

namespace fs = std::filesystem;

bool has_metadata(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

}  // namespace

std::expected<std::string, std::string> get_crash_report(const Settings& settings) {
  auto data = data_folder(settings);
  if (!data) return std::unexpected(std::string("APPDATA not set"));
  fs::path folder = *data / "diagnostics";
  if (!has_metadata(folder)) return std::string("null");
  auto newest = find_newest_entry(folder, is_crash_report_file);
  if (!newest) return std::unexpected(std::string("Failed to read diagnostics directory"));
  if (!*newest) return std::string("null");
  auto text = platform::read_text_file(**newest, kReportReadLimit);
  if (!text) return std::unexpected(std::string("Failed to read crash report"));
  return *text;
}

std::expected<std::string, std::string> run_health_checks(const Settings& settings) {
  auto data = data_folder(settings);
  if (!data) return std::unexpected(std::string("APPDATA not set"));
  fs::path report = *data / "diagnostics" / "health-report.json";
  if (!has_metadata(report)) return std::string("null");
  auto text = platform::read_text_file(report, kReportReadLimit);
  if (!text) return std::unexpected(std::string("Failed to read health report"));
  return *text;
}

std::expected<std::string, std::string> refresh_health_checks(const Settings& settings) {
  http::Request request;
  request.url = service::service_url(settings, "/diagnostics/health");
  request.timeout = std::chrono::seconds(10);
  request.max_body = kReportReadLimit;  // the report as fetched is bounded as the report as read
  auto reply = http::perform_detailed(request);
  if (!reply && !reply.error().headers_received)
    return std::unexpected(std::string("Service not running or diagnostics endpoint unavailable"));
  long status = reply ? reply->status : reply.error().status;
  if (status < 200 || status > 299)
    return std::unexpected("Service returned HTTP " + std::to_string(status) + " " +
                           std::string(http::canonical_reason(status)));
  if (!reply) return std::unexpected("Failed to read response: " + reply.error().message);
  return text::utf8_lossy(reply->body);
}

}  // namespace tessivane::diagnostics
