#include "app/setup.h"

#include "app/tray.h"
#include "service/control.h"
#include "shell/updater/plugin.h"

#include <boost/url/parse.hpp>

#include <algorithm>

namespace tessivane::app {

namespace {

constexpr std::string_view kStartServiceOption = "--start-service";
constexpr std::string_view kTabOption = "--tab=";

void honour_start_service(App& app) {
  const auto& args = app.settings.args;
  if (std::find(args.begin(), args.end(), kStartServiceOption) == args.end()) return;
  // Blocks the main thread on purpose: the window hides only once the start has returned.
  (void)service::start(app.settings);
  if (app.shell.has_window("main")) (void)app.shell.hide_window("main");
}

void honour_tab(App& app) {
  const auto& args = app.settings.args;
  auto it = std::find_if(args.begin(), args.end(),
                         [](const std::string& a) { return a.starts_with(kTabOption); });
  if (it == args.end() || !app.shell.has_window("main")) return;
  if (auto url = tab_url(app.shell.app_origin(), std::string_view(*it).substr(kTabOption.size())))
    (void)app.shell.navigate_window("main", *url);
}

}  // namespace

std::optional<std::string> tab_url(std::string_view origin, std::string_view rest) {
  std::string url = std::string(origin) + "/?tab=" + std::string(rest);
  if (!boost::urls::parse_uri(url)) return std::nullopt;
  return url;
}

shell::Status setup_app(App& app) {
  // Endpoint, key and install mode come from the configuration the shell was given.
  if (auto updater = updater::register_update_service(app.shell, app.runtime); !updater)
    return updater;
  if (auto tray = create_tray(app); !tray) return tray;
  honour_start_service(app);
  honour_tab(app);
  return {};
}

}  // namespace tessivane::app
