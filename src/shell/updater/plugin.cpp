/*
 * Connects the page's "updater" commands to an UpdateService held as managed shell state.
 * register_update_service builds the service from the configuration, and register_slot stores
 * either the service or its set-up error. A bad configuration therefore still registers, and every
 * later command answers that error. handle_command routes check, download, download_and_install
 * and install. Each spawns a coroutine that runs the service call on the runtime's network or
 * blocking pool and answers the responder. Install needs a package that download kept for the same
 * rid, and download needs an rid that check recorded.
 */
#include "shell/updater/plugin.h"

#include "shell/updater/texts.h"

namespace tessivane::updater {
namespace {

using shell::Json;
using Service = std::shared_ptr<UpdateService>;

// What is managed: the service, or why it could not be set up.
struct UpdateServiceSlot {
  // Holds the error in place of the service when creation failed, so the commands and
  // update_service report the same text.
  std::expected<Service, std::string> service;
};

// The answer of "check": what the page's update box reads.
Json update_record(const Update& update) {
  // date becomes JSON null when the manifest gave no pub_date. rid is the value the page passes
  // back to download and install.
  return Json{{"rid", update.rid},
              {"currentVersion", update.current_version},
              {"version", update.version},
              {"date", update.date ? Json(*update.date) : Json()},
              {"body", update.body}};
}

// Channel messages in the order the download produces them; the end marker follows the last.
DownloadEvents channel_events(shell::ShellCore& shell, std::shared_ptr<shell::Channel> channel) {
  DownloadEvents events;
  // Each callback keeps its own copy of the channel's shared pointer, so the channel lives as long
  // as the events do. contentLength is null when the length is unknown.
  events.started = [&shell, channel](std::optional<std::uint64_t> length) {
    channel->send(shell, Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json()}}}});
  };
  events.progress = [&shell, channel](std::size_t chunk) {
    channel->send(shell, Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
  };
  events.finished = [&shell, channel] { channel->send(shell, Json{{"event", "Finished"}}); };
  return events;
}

template <class T>
std::expected<T, std::string> flatten(runtime::Outcome<std::expected<T, std::string>> outcome) {
  // An outcome without a value carries the runtime's own error text, such as a refused network
  // job. Otherwise the job's own expected is returned unchanged.
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(*outcome);
}

runtime::Task<void> run_check(Service service, runtime::Runtime* rt, shell::Responder responder) {
  // Jobs are named: g++ 12 destroys the captures of a lambda temporary inside a co_await
  // operand twice.
  auto job = [service] { return service->check(); };
  auto outcome = co_await rt->network(std::move(job));
  auto found = flatten(std::move(outcome));
  // A successful check with nothing newer answers JSON null; a newer release answers its update
  // record.
  if (!found)
    responder.answer(std::unexpected(found.error()));
  else
    responder.answer(*found ? update_record(**found) : Json());
}

runtime::Task<void> run_download(Service service, runtime::Runtime* rt, shell::ShellCore* shell, Update update,
                                 std::shared_ptr<shell::Channel> channel, bool then_install,
                                 shell::Responder responder) {
  // The job closes the channel right after the download and before any install, so the page gets
  // the end marker whether or not the download worked.
  auto job = [service, shell, update, channel, then_install]() -> std::expected<void, std::string> {
    auto package = service->download(update, channel_events(*shell, channel));
    channel->close(*shell);
    if (!package) return std::unexpected(package.error());
    if (!then_install) return {};
    return service->install(*package);
  };
  auto outcome = co_await rt->network(std::move(job));
  // A refused download never ran the job that ends the channel.
  if (!outcome && outcome.error() == runtime::kNetworkBusy) channel->close(*shell);
  auto done = flatten(std::move(outcome));
  // A plain download answers null on success, while download_and_install answers only a failure.
  if (!done)
    responder.answer(std::unexpected(done.error()));
  else if (!then_install)
    responder.answer(Json());
  // After a successful install the panel is ending, as it does on the desktop: no answer, so
  // the page never asks for a restart while the installer runs.
}

runtime::Task<void> run_install(Service service, runtime::Runtime* rt, VerifiedPackage package,
                                shell::Responder responder) {
  // Install runs on the blocking pool rather than the network one. A successful install exits the
  // shell, so only a failure is answered.
  auto job = [service, package] { return service->install(package); };
  auto outcome = co_await rt->blocking(std::move(job));
  auto done = flatten(std::move(outcome));
  if (!done) responder.answer(std::unexpected(done.error()));
}

std::optional<std::uint64_t> read_rid(const Json& args) {
  auto it = args.find("rid");
  // Negative and non-integer ids such as -1, 2.5 or "3" are rejected before the unsigned read.
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Answers the argument error itself and returns nullopt when the call names no known update.
std::optional<Update> requested_update(const UpdateService& service, std::string_view command, shell::Call& call) {
  auto rid = read_rid(call.args);
  if (!rid) {
    call.responder.answer(std::unexpected(texts::invalid_argument("rid", command, "a resource id")));
    return std::nullopt;
  }
  // An rid is known only after check has recorded it, so any id that check did not give out
  // answers unknown_update.
  auto update = service.find_update(*rid);
  if (!update) call.responder.answer(std::unexpected(texts::unknown_update(*rid)));
  return update;
}

void start_download(Service service, runtime::Runtime& rt, shell::ShellCore& shell, std::string_view command,
                    shell::Call& call, bool then_install) {
  auto update = requested_update(*service, command, call);
  if (!update) return;
  // The channel is bound to the calling window's label. The shared pointer lets the job and every
  // event callback hold the same channel.
  auto channel = shell::Channel::parse(call.args.value("onEvent", Json()), call.window_label);
  if (!channel) {
    call.responder.answer(std::unexpected(texts::invalid_argument("onEvent", command, "a channel")));
    return;
  }
  rt.spawn(run_download(service, &rt, &shell, *update, std::make_shared<shell::Channel>(*channel), then_install,
                        call.responder));
}

void start_install(Service service, runtime::Runtime& rt, shell::Call& call) {
  auto update = requested_update(*service, "install", call);
  if (!update) return;
  // Only a folder that download kept for this rid yields a package; a failed or removed download
  // answers not_downloaded.
  auto package = service->downloaded(update->rid);
  if (!package) {
    call.responder.answer(std::unexpected(texts::not_downloaded(update->rid)));
    return;
  }
  rt.spawn(run_install(service, &rt, *package, call.responder));
}

bool handle_command(const UpdateServiceSlot& slot, runtime::Runtime& rt, shell::ShellCore& shell,
                    std::string_view command, shell::Call& call) {
  // Returning false tells the caller the command is not in this group. Every name accepted here is
  // answered below.
  if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
    return false;
  if (!slot.service) {
    call.responder.answer(std::unexpected(slot.service.error()));
    return true;
  }
  const Service& service = *slot.service;
  // download and download_and_install share start_download; the last flag tells the job to install
  // after verifying.
  if (command == "check")
    rt.spawn(run_check(service, &rt, call.responder));
  else if (command == "install")
    start_install(service, rt, call);
  else
    start_download(service, rt, shell, command, call, command == "download_and_install");
  return true;
}

std::expected<void, std::string> register_slot(shell::ShellCore& shell, runtime::Runtime& runtime,
                                               std::expected<Service, std::string> service) {
  // A second registration is refused, so the managed slot and the registered handler always refer
  // to one service.
  if (shell.state<UpdateServiceSlot>()) return std::unexpected(std::string("the update service is already registered"));
  auto slot = std::make_shared<UpdateServiceSlot>(UpdateServiceSlot{std::move(service)});
  shell.manage(slot);
  // The handler holds the slot through its own shared pointer but reaches the runtime and shell by
  // reference, so both must outlive the command group.
  shell.register_plugin("updater", [slot, &runtime, &shell](std::string_view command, shell::Call& call) {
    return handle_command(*slot, runtime, shell, command, call);
  });
  return {};
}

}  // namespace

std::expected<UpdaterOptions, std::string> updater_options(const shell::Json& entry, std::string current_version) {
  auto settings = config::updater_settings_from_json(entry);
  // A malformed entry is reported with the set-up prefix, like the other configuration errors.
  if (!settings) return std::unexpected(texts::bad_setup(settings.error()));
  UpdaterOptions options;
  // The configuration names one endpoint; the service asks that one.
  if (!settings->endpoints.empty()) options.endpoint = settings->endpoints.front();
  options.pubkey = settings->pubkey;
  options.install_mode = settings->installMode;
  options.current_version = std::move(current_version);
  return options;
}

std::expected<void, std::string> register_update_service(shell::ShellCore& shell, runtime::Runtime& runtime) {
  const auto& plugins = shell.config().plugins;
  auto entry = plugins.find("updater");
  // A missing entry still registers the slot, holding the error, so the panel starts and later
  // commands report the problem.
  if (entry == plugins.end())
    return register_slot(shell, runtime, std::unexpected(texts::bad_setup("the configuration has no updater entry")));
  auto options = updater_options(*entry, shell.config().version);
  if (!options) return register_slot(shell, runtime, std::unexpected(options.error()));
  return register_update_service(shell, runtime, std::move(*options));
}

std::expected<void, std::string> register_update_service(shell::ShellCore& shell, runtime::Runtime& runtime,
                                                         UpdaterOptions options) {
  // An error from create is stored rather than returned, so this only fails when a service is
  // already registered.
  return register_slot(shell, runtime, UpdateService::create(shell, std::move(options)));
}

void end_downloads(const shell::ShellCore& shell) {
  // Only a service that was set up is ended; a stored set-up error is passed over.
  if (auto service = update_service(shell)) (*service)->end();
}

std::expected<std::shared_ptr<UpdateService>, std::string> update_service(const shell::ShellCore& shell) {
  auto slot = shell.state<UpdateServiceSlot>();
  if (!slot) return std::unexpected(texts::bad_setup("the update service is not registered"));
  // The stored expected is copied out, carrying either the shared service or the set-up error.
  return slot->service;
}

}  // namespace tessivane::updater
