/*
 * Builds a JSON support bundle and posts it to the support host. send_support_logs asks the
 * running service for its collected logs. When that yields no service log, apply_local_fallback
 * reads the log files on disk. Values from the env file are then added, with the secret keys
 * erased first. Each string of the bundle is then masked for credential values of at least eight
 * bytes before upload sends it. One HTTP client serves both the request to the service and the
 * upload.
 */
#include "diagnostics/support_bundle.h"

#include "core/json_reply.h"
#include "diagnostics/file_choice.h"
#include "diagnostics/log_lines.h"
#include "diagnostics/reports.h"
#include "http/client.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "runtime/runtime.h"
#include "service/paths.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>

namespace tessivane::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keys erased from the env map before any of its values can reach the bundle.
constexpr std::array<std::string_view, 5> kSecretKeys = {
    "TELEGRAM_BOT_TOKEN", "TELEGRAM_CHAT_ID", "TELEGRAM_ALLOWED_USERS", "ANTHROPIC_API_KEY", "OPENAI_API_KEY"};
// Credentials whose values are also masked inside the collected texts (a log line may quote
// one); shorter values are no credentials and would only shred the logs.
constexpr std::array<std::string_view, 3> kCredentialKeys = {"TELEGRAM_BOT_TOKEN", "ANTHROPIC_API_KEY",
                                                             "OPENAI_API_KEY"};
constexpr std::size_t kMinMaskedLength = 8;
constexpr std::string_view kMask = "<REDACTED>";

// Replaces the field only when the whole file read as UTF-8 text.
void replace_from_file(std::string& field, std::expected<std::string, platform::FileError> lines) {
  // A failed read leaves what the service sent (possibly empty), so a missing or non-UTF-8 file
  // never clears a field.
  if (lines) field = std::move(*lines);
}

fs::path fallback_log_folder(const Settings& settings) {
  fs::path dir = settings.exe_path.parent_path();
  // Without a usable exe path, the folder is taken relative to the current working directory.
  if (settings.exe_path.empty() || dir.empty()) return fs::path(".") / "logs";
  return dir / "logs";
}

std::string value_or(const env::EnvMap& env, const std::string& key, std::string fallback) {
  auto it = env.find(key);
  return it == env.end() ? fallback : it->second;
}

void mask_all(std::string& text, const std::vector<std::string>& secrets) {
  // Each search resumes just past the inserted mask, so the mask itself is never searched again.
  // Example: secret "abcdefgh" in "x abcdefgh abcdefgh" gives "x <REDACTED> <REDACTED>".
  for (const auto& secret : secrets) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
      text.replace(at, secret.size(), kMask);
  }
}

std::vector<std::string> credential_values(const env::EnvMap& env) {
  std::vector<std::string> out;
  for (auto key : kCredentialKeys) {
    auto it = env.find(std::string(key));
    // Only the credential keys whose values have at least eight bytes are collected. This must run
    // before the secret keys are erased from the map.
    if (it != env.end() && it->second.size() >= kMinMaskedLength) out.push_back(it->second);
  }
  return out;
}

CollectedLogs ask_service(const Settings& settings, http::Client& client) {
  http::Request request;
  request.url = service::service_url(settings, "/logs/collect");
  request.max_body = kCollectedLogsReplyLimit;
  auto reply = client.perform(request);
  // A failed request or a non-2xx status gives empty logs, which makes send_support_logs fall back
  // to the local files.
  if (!reply || reply->status < 200 || reply->status > 299) return {};
  return parse_collected_logs(reply->body);
}

MachineFacts machine_facts() {
  MachineFacts facts;
  facts.cpu_count = platform::cpu_count();
  // Shifting by 30 turns bytes into whole GiB, rounding down: 17,179,869,184 bytes give 16, and an
  // unknown size gives 0.
  facts.ram_gb = platform::physical_memory_bytes().value_or(0) >> 30;
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock at or before the epoch leaves unix_time as MachineFacts sets it.
  if (since_epoch > decltype(since_epoch)::zero())
    facts.unix_time = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  return facts;
}

std::expected<std::string, std::string> upload(const Settings& settings, http::Client& client, std::string bundle) {
  http::Request request;
  request.method = "POST";
  request.url = settings.support_url + "/support-log";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(bundle);
  // Only the status counts: whatever the host sends after its head is never waited for.
  request.stop_after_head = true;
  auto reply = client.perform_detailed(request);
  // A reply whose head arrived is still judged by its status, even when the transfer failed
  // afterwards.
  if (!reply && !reply.error().headers_received) return std::unexpected("Failed to send: " + reply.error().message);
  long status = reply ? reply->status : reply.error().status;
  if (status < 200 || status > 299) return std::unexpected("Submission failed (HTTP " + std::to_string(status) + ")");
  return std::string("Logs submitted successfully");
}

}  // namespace

CollectedLogs parse_collected_logs(std::string_view body) {
  CollectedLogs logs;
  auto reply = json::parse_reply(body);
  // A body that does not parse, or is not a JSON object, leaves every field empty. A key that is
  // missing or not a string leaves only its own field empty.
  if (!reply || !reply->is_object()) return logs;
  auto take = [&](const char* key, std::string& field) {
    if (auto it = reply->find(key); it != reply->end() && it->is_string())
      field = std::move(it->get_ref<std::string&>());
  };
  take("serviceLog", logs.service_log);
  take("errorLog", logs.error_log);
  take("hookEvents", logs.hook_events);
  take("stderrLog", logs.stderr_log);
  take("healthReport", logs.health_report);
  take("stopStats", logs.stop_stats);
  return logs;
}

void apply_local_fallback(const Settings& settings, CollectedLogs& logs) {
  fs::path folder = fallback_log_folder(settings);
  // Line counts are 200 for the service and stderr logs, 100 for the error log and health report,
  // and 50 for hook events. Each field is replaced only on a successful read.
  replace_from_file(logs.service_log, read_last_lines(folder / "tessivane.log", 200));
  replace_from_file(logs.stderr_log, read_last_lines(folder / "service-stderr.log", 200));
  // The error-* entry with the greatest name is used; error.log is tried when there is none or the
  // folder cannot be listed.
  fs::path error_file = newest_matching_entry(folder, is_error_file).value_or(folder / "error.log");
  replace_from_file(logs.error_log, read_last_lines(error_file, 100));
  // Without a data folder, the health report and hook events keep whatever the service sent.
  if (auto data = data_folder(settings)) {
    fs::path diagnostics = *data / "diagnostics";
    // The health report keeps its first lines, so a long report is cut at its end rather than its
    // start.
    replace_from_file(logs.health_report, read_first_lines(diagnostics / "health-report.json", 100));
    replace_from_file(logs.hook_events, read_last_lines(diagnostics / "hook-events.jsonl", 50));
  }
}

std::string build_support_bundle(const CollectedLogs& logs, env::EnvMap env, const MachineFacts& facts,
                                 const std::string& crash_report) {
  // Credential values are taken before the erase below, which would remove them from the map.
  std::vector<std::string> secrets = credential_values(env);
  for (auto key : kSecretKeys) env.erase(std::string(key));
  std::string version = value_or(env, "VERSION", "");
  nlohmann::json bundle = {
      {"activeModel", value_or(env, "CLAUDE_MODEL", "sonnet")},
      {"arch", std::string(platform::arch_name())},
      {"bridgeStatus", logs.service_log.empty() ? "offline" : "online"},
      {"configSummary", "BRIDGE=" + value_or(env, "APPROVAL_BRIDGE_ENABLED", "") +
                            "\nCOMMIT_REVIEW=" + value_or(env, "COMMIT_REVIEW_ENABLED", "") +
                            "\nEMBER=" + value_or(env, "EMBER_ENABLED", "") + "\nERROR_WATCH=" +
                            value_or(env, "ERROR_WATCH_ENABLED", "") + "\nLOG_LEVEL=" + value_or(env, "LOG_LEVEL", "")},
      {"cpuCount", facts.cpu_count},
      {"crashReport", crash_report},
      {"errorLog", logs.error_log},
      {"executionMode", value_or(env, "EXECUTION_MODE", "")},
      {"healthReport", logs.health_report},
      {"hookEvents", logs.hook_events},
      {"hooksEnabled", value_or(env, "HOOK_EVENTS", "")},
      {"platform", std::string(platform::os_name()) + " " + std::string(platform::arch_name())},
      {"ramGb", facts.ram_gb},
      {"serviceLog", logs.service_log},
      {"stderrLog", logs.stderr_log},
      {"stopStats", logs.stop_stats},
      {"uptimeSeconds", facts.unix_time},
      {"version", version.empty() ? "unknown" : version},
  };
  // Masking covers every top-level string, including the env-derived fields and the crash report;
  // the numeric fields are left as they are.
  for (auto& value : bundle)
    if (value.is_string()) mask_all(value.get_ref<std::string&>(), secrets);
  // With error_handler_t::replace, invalid UTF-8 in any field is replaced in the output instead of
  // making dump throw.
  return bundle.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string client_refused() { return "HTTP client error: " + std::string(runtime::kNetworkSlotsFull); }

std::expected<std::string, std::string> send_support_logs(const Settings& settings) {
  auto client = http::Client::create(30s);
  if (!client) return std::unexpected("HTTP client error: " + client.error());
  CollectedLogs logs = ask_service(settings, *client);
  // The fallback runs only when the service gave no service log. Other fields the service sent
  // stay unless a local read succeeds.
  if (logs.service_log.empty()) apply_local_fallback(settings, logs);
  // A missing or unreadable env file gives an empty map, so the defaults written in
  // build_support_bundle apply.
  env::EnvMap env = env::read_env_file(settings).value_or(env::EnvMap{});
  // An error fetching the crash report does not stop the upload; the bundle carries "null" in its
  // place.
  std::string crash = get_crash_report(settings).value_or("null");
  return upload(settings, *client, build_support_bundle(logs, std::move(env), machine_facts(), crash));
}

}  // namespace tessivane::diagnostics
