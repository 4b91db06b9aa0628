#pragma once
// The update service as the panel registers it: the shell's command group "updater" for the
// page (check, download, install, download_and_install) and the managed state through which
// the tray reaches the same service.

#include "runtime/runtime.h"
#include "shell/core.h"
#include "shell/updater/update_service.h"

#include <expected>
#include <memory>
#include <string>

namespace tessivane::updater {

// The options the product runs with: endpoint, key and install mode from the updater's entry in
// the application configuration (config::to_json of its UpdaterSettings), the running version,
// the system's temporary folder. A malformed entry answers the service's set-up error.
std::expected<UpdaterOptions, std::string> updater_options(const shell::Json& entry, std::string current_version);

// Registers the command group and stores the service as managed state. The first form reads the
// shell's configuration: the updater's plugin entry and the running version ("plugin:app|version").
// A configuration that the service cannot run with (no entry, no endpoint, a bad key) does not
// fail here: it is the error of every later use, so the panel still starts and the tray reports it.
std::expected<void, std::string> register_update_service(shell::ShellCore& shell, runtime::Runtime& runtime);
std::expected<void, std::string> register_update_service(shell::ShellCore& shell, runtime::Runtime& runtime,
                                                         UpdaterOptions options);

// The panel is ending: the registered service (if it could be set up) stops its downloads and
// removes the folders of packages that were not installed (UpdateService::end).
void end_downloads(const shell::ShellCore& shell);

// The registered service, or the error text of why it cannot be set up.
std::expected<std::shared_ptr<UpdateService>, std::string> update_service(const shell::ShellCore& shell);

}  // namespace tessivane::updater
