#pragma once
// The setup step, run once by the shell when its event loop is ready and the window `main`
// exists: update service, tray, then the two command-line options.

#include "app/app.h"

namespace tessivane::app {

shell::Status setup_app(App& app);

// The window `main`'s address for `--tab=REST`: the origin, "/", "?tab=" and REST as it stands
// (no escaping). nullopt when that does not parse as a URL.
std::optional<std::string> tab_url(std::string_view origin, std::string_view rest);

}  // namespace tessivane::app
