// The bodies of subsystem 2's commands: each runs its blocking operation on the runtime's
// blocking pool (service control), its exchange with a remote host on the network pool (support
// upload, diagnostics fetch), or inside the call (file commands).

#include "app/args.h"
#include "app/command_bodies.h"
#include "diagnostics/log_reader.h"
#include "diagnostics/reports.h"
#include "diagnostics/support_bundle.h"
#include "env/env_file.h"
#include "platform/autostart.h"
#include "service/control.h"
#include "service/status.h"

namespace tessivane::app {

namespace {

// Runs a blocking service operation and turns its outcome (or the join failure) into an answer.
template <class Job, class Encode>
Task run_encoded(App& app, Job job, Encode to_json) {
  auto outcome = co_await app.runtime.blocking(std::move(job));
  if (!outcome) co_return std::unexpected(task_failed(outcome.error()));
  co_return encode(*outcome, to_json);
}

// Runs an exchange with a remote host on the network pool. A full pool means that no request
// could be made; the command then answers `refused`, its own text for that case.
template <class Job, class Encode>
Task run_exchange(App& app, Job job, Encode to_json, std::string refused) {
  auto outcome = co_await app.runtime.network(std::move(job));
  if (!outcome && outcome.error() == runtime::kNetworkBusy) co_return std::unexpected(std::move(refused));
  if (!outcome) co_return std::unexpected(task_failed(outcome.error()));
  co_return encode(*outcome, to_json);
}

template <class Job>
Task run_void(App& app, Job job) {
  auto outcome = co_await app.runtime.blocking(std::move(job));
  if (!outcome) co_return std::unexpected(task_failed(outcome.error()));
  co_return encode_void(*outcome);
}

auto status_json = [](const service::ServiceStatus& s) { return service::to_json(s); };

// The map's keys are unique already, so they are appended without the ordered object's
// per-key search (which would make a long .env quadratic).
Json object_of(env::EnvMap map) {
  Json object = Json::object();
  auto& members = object.get_ref<Json::object_t&>();
  members.reserve(map.size());
  while (!map.empty()) {
    auto node = map.extract(map.begin());
    members.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
  return object;
}
auto text_json = [](const std::string& s) { return Json(s); };

}  // namespace

Task get_service_status(App& app, Json) {
  const auto& settings = app.settings;
  auto status = co_await app.runtime.blocking([&settings] { return service::status(settings); });
  if (!status) co_return std::unexpected(task_failed(status.error()));
  if (!*status) co_return std::unexpected(status->error());
  auto record = **status;
  if (record.running) {
    // The /health read never turns a running status into an error.
    // Named, not written inside the co_await: g++ 12 destroys the captures of a lambda in a
    // co_await expression twice.
    auto read_health = [&settings, record]() mutable {
      service::fill_health(settings, record);
      return record;
    };
    auto filled = co_await app.runtime.blocking(std::move(read_health));
    if (filled) record = *filled;
  }
  co_return Json(service::to_json(record));
}

Task start_service(App& app, Json) {
  const auto& settings = app.settings;
  return run_encoded(app, [&settings] { return service::start(settings); }, status_json);
}

Task restart_service(App& app, Json) {
  const auto& settings = app.settings;
  return run_encoded(app, [&settings] { return service::restart(settings); }, status_json);
}

Task force_kill_service(App& app, Json) {
  const auto& settings = app.settings;
  return run_void(app, [&settings] { return service::force_kill(settings); });
}

// The stop goes on to its end on the blocking pool when the limit passes; only the answer is
// given up.
Task stop_service(App& app, Json) {
  auto waiter = app.runtime.spawn_with_handle(run_void(app, [&settings = app.settings] {
    return service::stop(settings);
  }));
  auto outcome = co_await waiter.join_for(service::kStopCommandLimit);
  if (!outcome) {
    waiter.abort();
    co_return std::unexpected(std::string(service::kStopTimedOut));
  }
  if (!*outcome) co_return std::unexpected(task_failed(outcome->error()));
  co_return **outcome;
}

// A refused fetch is a request that got no reply, which the command reports in its one text.
Task refresh_health_checks(App& app, Json) {
  const auto& settings = app.settings;
  return run_exchange(app, [&settings] { return diagnostics::refresh_health_checks(settings); },
                      text_json, "Service not running or diagnostics endpoint unavailable");
}

// The bundle's file reads and its two requests all block, so the whole gathering runs on the
// network pool rather than on a worker thread: two stalled requests hold a network slot for up
// to 60 s, never a thread that service control needs. A refused bundle is a client that could
// not be made, answered as the bundle answers one: nothing is read or sent.
Task send_support_logs(App& app, Json) {
  const auto& settings = app.settings;
  return run_exchange(
      app, [&settings] { return diagnostics::send_support_logs(settings); }, text_json, diagnostics::client_refused());
}

Answer read_env_file(App& app, const Json&) {
  auto env = env::read_env_file(app.settings);
  if (!env) return std::unexpected(env.error());
  return object_of(std::move(*env));
}

Answer write_env_file(App& app, const Json& args) {
  auto entries = arg_string_map(args, "write_env_file", "entries");
  if (!entries) return std::unexpected(entries.error());
  return encode_void(env::write_env_file(app.settings, *entries));
}

Answer read_log_file(App& app, const Json& args) {
  auto lines = arg_u64(args, "read_log_file", "lines");
  if (!lines) return std::unexpected(lines.error());
  return encode(diagnostics::read_log_file(app.settings, *lines),
                [](const std::vector<std::string>& l) { return Json(l); });
}

Answer get_crash_report(App& app, const Json&) {
  return encode(diagnostics::get_crash_report(app.settings), text_json);
}

Answer run_health_checks(App& app, const Json&) {
  return encode(diagnostics::run_health_checks(app.settings), text_json);
}

Answer get_auto_start(App& app, const Json&) {
  return encode(platform::get_auto_start(app.settings), [](bool on) { return Json(on); });
}

Answer set_auto_start(App& app, const Json& args) {
  auto enabled = arg_bool(args, "set_auto_start", "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  return encode_void(platform::set_auto_start(app.settings, *enabled));
}

}  // namespace tessivane::app
