#include "service/status.h"

#include "core/json.h"
#include "core/json_reply.h"
#include "http/client.h"
#include "service/control.h"
#include "service/paths.h"

namespace tessivane::service {
namespace {

// A count the service reports: a JSON integer without sign that fits the record's 32 bits.
// A larger one is answered as unknown rather than wrapped into a wrong count.
std::optional<std::uint32_t> counter(const nlohmann::json& reply, const char* key) {
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_number_unsigned()) return std::nullopt;
  auto value = it->get<std::uint64_t>();
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

nlohmann::ordered_json to_json(const ServiceStatus& status) {
  nlohmann::ordered_json out;
  out["running"] = status.running;
  out["pid"] = json::or_null(status.pid);
  out["uptime_secs"] = json::or_null(status.uptime_secs);
  out["version"] = json::or_null(status.version);
  out["sessions_today"] = json::or_null(status.sessions_today);
  out["commits_reviewed"] = json::or_null(status.commits_reviewed);
  out["hooks_triggered"] = json::or_null(status.hooks_triggered);
  return out;
}

void apply_health_reply(std::string_view body, ServiceStatus& status) {
  auto parsed = json::parse_reply(body);
  if (!parsed || !parsed->is_object()) return;
  const nlohmann::json& reply = *parsed;
  if (auto it = reply.find("version"); it != reply.end() && it->is_string())
    status.version = it->get<std::string>();
  status.sessions_today = counter(reply, "sessionsToday");
  status.commits_reviewed = counter(reply, "commitsReviewed");
  status.hooks_triggered = counter(reply, "hooksTriggered");
}

void fill_health(const Settings& settings, ServiceStatus& status) {
  if (!status.running) return;
  http::Request request;
  request.url = service_url(settings, "/health");
  request.timeout = std::chrono::seconds(1);
  auto reply = http::perform(request);
  // The reply's status is not looked at: any JSON body is used.
  if (reply) apply_health_reply(reply->body, status);
}

std::expected<ServiceStatus, std::string> status_with_health(const Settings& settings) {
  auto current = status(settings);
  if (current) fill_health(settings, *current);
  return current;
}

}  // namespace tessivane::service
