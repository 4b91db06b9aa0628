/*
 * Maps command names to their bodies and runs each call. dispatch_command scans the table in order
 * for an exact name match. A synchronous body answers through the call's responder at once. A task
 * body is wrapped by run_task and spawned on the runtime; the call is moved into that task, which
 * answers once the body finishes or throws.
 */
#include "app/commands.h"

#include "app/command_bodies.h"

#include <array>
#include <cstdio>
#include <variant>

namespace tessivane::app {

namespace {

using SyncBody = Answer (*)(App&, const Json&);
using TaskBody = Task (*)(App&, Json);

// The variant records whether the body answers inside the call or as a task on the runtime.
struct Command {
  std::string_view name;
  std::variant<SyncBody, TaskBody> body;
};

// Names match byte for byte; there are no aliases.
const std::array kCommands = {
    Command{"get_service_status", TaskBody(get_service_status)},
    Command{"start_service", TaskBody(start_service)},
    Command{"stop_service", TaskBody(stop_service)},
    Command{"restart_service", TaskBody(restart_service)},
    Command{"force_kill_service", TaskBody(force_kill_service)},
    Command{"read_env_file", SyncBody(read_env_file)},
    Command{"write_env_file", SyncBody(write_env_file)},
    Command{"read_log_file", SyncBody(read_log_file)},
    Command{"get_crash_report", SyncBody(get_crash_report)},
    Command{"run_health_checks", SyncBody(run_health_checks)},
    Command{"refresh_health_checks", TaskBody(refresh_health_checks)},
    Command{"send_support_logs", TaskBody(send_support_logs)},
    Command{"get_pairing_status", TaskBody(get_pairing_status)},
    Command{"start_pairing", TaskBody(start_pairing)},
    Command{"cancel_pairing", TaskBody(cancel_pairing)},
    Command{"test_telegram_connection", TaskBody(test_telegram_connection)},
    Command{"check_firewall_rule", TaskBody(check_firewall_rule)},
    Command{"get_auto_start", SyncBody(get_auto_start)},
    Command{"set_auto_start", SyncBody(set_auto_start)},
    Command{"exit_app", TaskBody(exit_app)},
    Command{"run_uninstaller", TaskBody(run_uninstaller)},
};

// The task owns the call: it answers once the body is done, whatever happens to the caller.
runtime::Task<void> run_task(App& app, TaskBody body, shell::Call call) {
  Answer answer = std::unexpected(std::string("Task failed: task ended without an answer"));
  try {
    answer = co_await body(app, std::move(call.args));
  } catch (const std::exception& e) {
    // A std::exception from the body becomes an error answer: a what() of "x" gives "Task failed:
    // x". Other thrown types are not caught here.
    answer = std::unexpected(task_failed(e.what()));
  }
  call.responder.answer(std::move(answer));
}

}  // namespace

std::string task_failed(const std::string& join_error) { return "Task failed: " + join_error; }

bool dispatch_command(App& app, shell::Call& call) {
  for (const auto& command : kCommands) {
    if (command.name != call.name) continue;
    if (auto sync = std::get_if<SyncBody>(&command.body)) {
      // A synchronous body reads the arguments in place, and the call stays with the caller.
      call.responder.answer((*sync)(app, call.args));
    } else {
      // The call is moved into the task, so the caller's call object is left moved-from once this
      // returns true.
      app.runtime.spawn(run_task(app, std::get<TaskBody>(command.body), std::move(call)));
    }
    return true;
  }
  // No match leaves the call untouched for the shell's not-found answer.
  return false;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& command : kCommands) names.push_back(command.name);
  return names;
}

}  // namespace tessivane::app
