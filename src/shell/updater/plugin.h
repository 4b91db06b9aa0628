#pragma once
// The update service as the panel registers it: the shell's command group "updater" for the
// page (check, download, install, download_and_install) and the managed state through which
// the tray reaches the same service.

#include "core/settings.h"
#include "runtime/runtime.h"
#include "shell/core.h"
#include "shell/updater/update_service.h"

#include <expected>
#include <memory>
#include <string>

namespace tessivane::updater {

// The options the product runs with: endpoint and key from the settings, the running version,
// quiet installs, the system's temporary folder.
UpdaterOptions updater_options(const Settings& settings, std::string current_version);

// Registers the command group and stores the service as managed state. The running version is
// the shell's ("plugin:app|version"). A configuration that the service cannot run with (no
// endpoint, a bad key) does not fail here: it is the error of every later use, so the panel
// still starts and the tray reports it.
std::expected<void, std::string> register_update_service(shell::ShellCore& shell, runtime::Runtime& runtime,
                                                         const Settings& settings);
std::expected<void, std::string> register_update_service(shell::ShellCore& shell, runtime::Runtime& runtime,
                                                         UpdaterOptions options);

// The registered service, or the error text of why it cannot be set up.
std::expected<std::shared_ptr<UpdateService>, std::string> update_service(const shell::ShellCore& shell);

}  // namespace tessivane::updater
