/*
 * Assembles the panel's fixed configuration and identity from built-in constants, together with
 * the strict text readers those values must pass. make_app_config fills the app, build, bundle and
 * updater sections from the builders in the anonymous namespace, then checks that the
 * development-server address parses and throws std::runtime_error if it does not.
 * make_app_identity parses the version text and throws in the same way. read_number and
 * valid_identifiers serve both readers. to_json and updater_settings_from_json mirror each other,
 * with install_mode_name supplying the mode's spelling in both directions.
 */
#include "config/app_config.h"

#include <charconv>
#include <stdexcept>

#include "config/update_key.h"
#include "tessivane_config/build_settings.h"

namespace tessivane::config {
namespace {

constexpr std::string_view kDevServerUrl = "http://localhost:1420/";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts only plain decimal digits without a leading zero, so "0" gives 0, while "", "007" and
// "+7" give nothing.
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Pre-release and build parts: dot-separated non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    // Splits at each dot: "rc.1" passes, while "rc..1", "rc." and ".rc" fail because one part
    // comes out empty.
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      bool ok = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Only the main window is added; AppConfig::main_window reads windows.front(), so this list must
// not end up empty.
AppSettings app_settings() {
  AppSettings app;
  app.windows.push_back(main_window_settings());
  return app;
}

BuildSettings build_settings() {
  BuildSettings settings;
  settings.dev_url = std::string{kDevServerUrl};
  settings.frontend_dist = "../dist";
  return settings;
}

BundleSettings bundle_settings() {
  return {{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
           "icons/icon.ico"}};
}

}  // namespace

// Writes the exact form parse_semver reads, so {1, 2, 3, "rc.1", "7"} gives "1.2.3-rc.1+7" and
// parses back to an equal SemVer.
std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build part is cut off first, at the first '+', because build identifiers may contain '-'.
  // For "1.2.3-rc.1+exp-2" the build is "exp-2", which leaves "1.2.3-rc.1" for the pre-release
  // step.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1))) return std::nullopt;
    version.build = std::string{text.substr(plus + 1)};
    text = text.substr(0, plus);
  }
  // The first '-' in what remains starts the pre-release, here "rc.1", leaving the core "1.2.3".
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(text.substr(dash + 1))) return std::nullopt;
    version.pre_release = std::string{text.substr(dash + 1)};
    text = text.substr(0, dash);
  }
  std::size_t first = text.find('.');
  std::size_t second = first == text.npos ? text.npos : text.find('.', first + 1);
  if (second == text.npos) return std::nullopt;
  auto major = read_number(text.substr(0, first));
  auto minor = read_number(text.substr(first + 1, second - first - 1));
  auto patch = read_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::optional<DevServerUrl> parse_dev_server_url(std::string_view text) {
  DevServerUrl url;
  std::size_t colon = text.find("://");
  if (colon == text.npos) return std::nullopt;
  url.scheme = std::string{text.substr(0, colon)};
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == rest.npos ? "/" : std::string{rest.substr(slash)};
  std::size_t port_colon = authority.rfind(':');
  url.host = std::string{authority.substr(0, port_colon)};
  if (url.host.empty()) return std::nullopt;
  if (port_colon != authority.npos) {
    auto port = read_number(authority.substr(port_colon + 1));
    // An empty port text ("host:"), port 0 and anything above 65535 are rejected, so the narrowing
    // cast below cannot wrap.
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(*port);
  } else {
    url.port = url.scheme == "https" ? 443 : 80;
  }
  return url;
}

std::string_view install_mode_name(InstallMode mode) {
  switch (mode) {
    case InstallMode::basicUi: return "basicUi";
    case InstallMode::passive: return "passive";
    case InstallMode::quiet: return "quiet";
  }
  return "quiet";
}

nlohmann::ordered_json to_json(const UpdaterSettings& settings) {
  nlohmann::ordered_json json;
  json["endpoints"] = settings.endpoints;
  json["pubkey"] = settings.pubkey;
  json["windows"] = {{"installMode", install_mode_name(settings.installMode)}};
  return json;
}

// Checks the members in a fixed order (object, endpoints, pubkey, install mode) and returns the
// message for the first that fails; an empty endpoints list is accepted.
std::expected<UpdaterSettings, std::string> updater_settings_from_json(const nlohmann::ordered_json& entry) {
  if (!entry.is_object()) return std::unexpected(std::string("the updater entry is not an object"));
  UpdaterSettings settings;
  auto endpoints = entry.find("endpoints");
  if (endpoints == entry.end() || !endpoints->is_array())
    return std::unexpected(std::string("`endpoints` is not a list of addresses"));
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return std::unexpected(std::string("`endpoints` is not a list of addresses"));
    settings.endpoints.push_back(endpoint.get<std::string>());
  }
  auto pubkey = entry.find("pubkey");
  if (pubkey == entry.end() || !pubkey->is_string()) return std::unexpected(std::string("`pubkey` is not a text"));
  settings.pubkey = pubkey->get<std::string>();
  std::string mode;
  // A missing or non-object windows member, or a non-string installMode, leaves mode empty, which
  // matches no name and ends in the error below.
  if (auto windows = entry.find("windows"); windows != entry.end() && windows->is_object()) {
    if (auto it = windows->find("installMode"); it != windows->end() && it->is_string()) mode = it->get<std::string>();
  }
  // Compares the text with each enumerator's spelling from install_mode_name, so to_json output
  // reads back to the same mode.
  for (InstallMode known : {InstallMode::basicUi, InstallMode::passive, InstallMode::quiet}) {
    if (mode != install_mode_name(known)) continue;
    settings.installMode = known;
    return settings;
  }
  return std::unexpected(std::string("`windows.installMode` is not one of basicUi, passive, quiet"));
}

WindowSettings main_window_settings() {
  WindowSettings window;
  // The label "main" is the window name that make_permission_table grants its commands to.
  window.label = "main";
  window.url = "index.html";
  window.center = true;
  window.width = 900;
  window.height = 620;
  window.minWidth = 720;
  window.minHeight = 500;
  window.title = std::string{kProductName};
  window.useHttpsScheme = false;
  return window;
}

UpdaterSettings updater_settings() {
  return {{build::kUpdateEndpoint}, std::string{kUpdatePublicKey}, InstallMode::quiet};
}

AppConfig make_app_config() {
  AppConfig config;
  config.product_name = std::string{kProductName};
  config.version = build::kVersion;
  config.identifier = std::string{kIdentifier};
  config.app = app_settings();
  config.build = build_settings();
  config.bundle = bundle_settings();
  config.plugins.updater = updater_settings();
  // Only the address is checked here; the version text is parsed later, by make_app_identity.
  if (!parse_dev_server_url(config.build.dev_url)) {
    throw std::runtime_error("invalid development server address: " + config.build.dev_url);
  }
  return config;
}

AppIdentity make_app_identity(const AppConfig& config) {
  auto version = parse_semver(config.version);
  // Throws when build::kVersion is not strict semantic-version text, such as "1.0" or "01.0.0".
  if (!version) throw std::runtime_error("invalid version text: " + config.version);
  return {config.product_name, *version, "Kestrowind", "Tessivane Config Panel", "tessivane-panel"};
}

}  // namespace tessivane::config
