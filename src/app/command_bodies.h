#pragma once
// The bodies behind the command table. Synchronous bodies answer inside the call; task bodies
// are coroutines that take their arguments by value (they outlive the call that made them).

#include "app/app.h"
#include "shell/call.h"

#include <expected>
#include <string>

namespace tessivane::app {

using shell::Answer;
using shell::Json;
using Task = runtime::Task<Answer>;

// "Task failed: " + the runtime's description of a job that could not be joined.
std::string task_failed(const std::string& join_error);

// A value or an error text as a command answer.
template <class T, class Encode>
Answer encode(const std::expected<T, std::string>& outcome, Encode&& to_json) {
  if (!outcome) return std::unexpected(outcome.error());
  return Json(to_json(*outcome));
}
inline Answer encode_void(const std::expected<void, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return Json();
}

// Subsystem 2: service control and status.
Task get_service_status(App& app, Json args);
Task start_service(App& app, Json args);
Task stop_service(App& app, Json args);
Task restart_service(App& app, Json args);
Task force_kill_service(App& app, Json args);
Task refresh_health_checks(App& app, Json args);
Task send_support_logs(App& app, Json args);

// Subsystem 2: files, answered inside the call.
Answer read_env_file(App& app, const Json& args);
Answer write_env_file(App& app, const Json& args);
Answer read_log_file(App& app, const Json& args);
Answer get_crash_report(App& app, const Json& args);
Answer run_health_checks(App& app, const Json& args);

// Subsystem 3: pairing and Telegram.
Task start_pairing(App& app, Json args);
Task cancel_pairing(App& app, Json args);
Task get_pairing_status(App& app, Json args);
Task test_telegram_connection(App& app, Json args);
Task check_firewall_rule(App& app, Json args);

// The exit roads.
Task exit_app(App& app, Json args);
Task run_uninstaller(App& app, Json args);

// Start at login.
Answer get_auto_start(App& app, const Json& args);
Answer set_auto_start(App& app, const Json& args);

}  // namespace tessivane::app
