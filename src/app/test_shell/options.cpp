/*
 * Turns the test shell's argument list into TestShellOptions on top of the panel's settings, whose
 * program path, folders and arguments are wiped first. Each option except --http-bridge names a
 * setter in a table built once, and that setter consumes the next argument. It writes either into
 * the embedded Settings or into a field of the options. After the loop the install folder must
 * have been given, the program path goes first in the arguments, and an unset autostart folder is
 * derived.
 */
#include "app/test_shell/options.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

namespace tessivane::app {

namespace {

template <class T>
std::expected<T, std::string> number(const std::string& option, const std::string& text) {
  T value{};
  // from_chars takes no leading space or '+', and the whole text must be consumed: "80x" stops
  // early and fails, "" fails, and "70000" for std::uint16_t fails as out of range rather than
  // wrapping.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::unexpected(option + " expects a number, got '" + text + "'");
  return value;
}

using Setter = std::function<std::expected<void, std::string>(TestShellOptions&, const std::string&)>;

// One setter for each plain string field, bound by member pointer so a table entry needs no lambda
// of its own; the value is stored as given.
Setter text(std::string Settings::*field) {
  return [field](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
    o.settings.*field = v;
    return {};
  };
}

// Reads a whole number of milliseconds; `name` serves only the error text.
Setter millis(std::chrono::milliseconds Settings::*field, std::string name) {
  return [field, name](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
    auto n = number<long>(name, v);
    if (!n) return std::unexpected(n.error());
    o.settings.*field = std::chrono::milliseconds(*n);
    return {};
  };
}

const std::map<std::string, Setter>& setters() {
  // A function-local static, built on the first call and shared after that. Given twice, an
  // option's later value replaces the earlier one, except --arg, whose values accumulate in order.
  static const std::map<std::string, Setter> table = {
      {"--install-dir", [](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
         // A relative folder is made absolute against the current directory at parse time; the
         // stored path names the panel executable inside it, not the folder.
         o.settings.exe_path = std::filesystem::absolute(v) / "tessivane-panel";
         return {};
       }},
      {"--data-dir", [](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
         o.settings.data_dir = std::filesystem::absolute(v);
         return {};
       }},
      {"--autostart-dir", [](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
         o.settings.autostart_dir = std::filesystem::absolute(v);
         return {};
       }},
      {"--service-port", [](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
         auto n = number<std::uint16_t>("--service-port", v);
         if (!n) return std::unexpected(n.error());
         o.settings.service_port = *n;
         return {};
       }},
      {"--port", [](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
         auto n = number<std::uint16_t>("--port", v);
         if (!n) return std::unexpected(n.error());
         o.port = *n;
         return {};
       }},
      {"--arg", [](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
         o.settings.args.push_back(v);
         return {};
       }},
      {"--message-box-answer", [](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
         // Only the exact lowercase words pass, so "Yes" is refused.
         if (v != "yes" && v != "no") return std::unexpected("--message-box-answer expects yes or no");
         o.message_box_answer = v == "yes";
         return {};
       }},
      {"--support-url", text(&Settings::support_url)},
      {"--service-image", text(&Settings::service_image)},
      {"--telegram-api", text(&Settings::telegram_api)},
      {"--deep-link-host", text(&Settings::deep_link_host)},
      {"--update-endpoint", [](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
         o.update_endpoint = v;
         return {};
       }},
      {"--update-pubkey", [](TestShellOptions& o, const std::string& v) -> std::expected<void, std::string> {
         o.update_pubkey = v;
         return {};
       }},
      {"--pairing-token-limit-ms", millis(&Settings::pairing_token_limit, "--pairing-token-limit-ms")},
      {"--pairing-user-limit-ms", millis(&Settings::pairing_user_limit, "--pairing-user-limit-ms")},
      {"--pairing-server-limit-ms", millis(&Settings::pairing_server_limit, "--pairing-server-limit-ms")},
  };
  return table;
}

// The panel's settings less the running program and the user's folders: the shell stands for a
// panel installed in --install-dir, and a demo or a test must never write the user's autostart
// entry nor read the data of the user's own service.
Settings panel_defaults(Settings panel) {
  panel.exe_path.clear();
  panel.exe_path_error.clear();
  panel.data_dir.reset();
  panel.autostart_dir.clear();
  panel.args.clear();
  return panel;
}

}  // namespace

std::expected<TestShellOptions, std::string> parse_test_shell_options(const std::vector<std::string>& argv,
                                                                      Settings panel) {
  TestShellOptions options;
  options.settings = panel_defaults(std::move(panel));
  // Starts at 1 to skip argv[0], the program's own path.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--http-bridge") {
      options.http_bridge = true;
      continue;
    }
    auto it = setters().find(argv[i]);
    if (it == setters().end()) return std::unexpected("unknown option " + argv[i]);
    // Every other option takes the next element as its value even when it looks like an option:
    // "--port --arg" fails with "--port expects a number, got '--arg'".
    if (i + 1 >= argv.size()) return std::unexpected(argv[i] + " needs a value");
    if (auto set = it->second(options, argv[++i]); !set) return std::unexpected(set.error());
  }
  // panel_defaults emptied exe_path, so only --install-dir can fill it; an empty path here means
  // that option never came.
  if (options.settings.exe_path.empty()) return std::unexpected(std::string("--install-dir is required"));
  // setup_app scans the argument list from the executable's own path on.
  options.settings.args.insert(options.settings.args.begin(), options.settings.exe_path.string());
  // Runs after the loop, so an explicit --autostart-dir always wins over this default.
  if (options.settings.autostart_dir.empty())
    options.settings.autostart_dir = options.settings.install_dir() / "autostart";
  return options;
}

}  // namespace tessivane::app
