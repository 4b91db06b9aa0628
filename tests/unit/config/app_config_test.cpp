/*
 * Checks the app configuration from make_app_config and the parsers it relies on. The window test
 * compares the main window with a default WindowSettings field by field, then as a whole, so a
 * change to any other field fails. Other tests pin the identity, bundle and security sections, the
 * updater plugin's JSON form and how it reads back with its error messages, and the exact content
 * security policy text. The SemVer and dev server URL parsers are checked last.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/app_config.h"
#include "config/update_key.h"
#include "tessivane_config/build_settings.h"

namespace tessivane::config {
namespace {

TEST(AppConfig, MainWindowDiffersFromShellDefaultsExactlyWhereIntended) {
  const AppConfig config = make_app_config();
  ASSERT_EQ(config.app.windows.size(), 1u);
  const WindowSettings& main = config.main_window();
  const WindowSettings shell_default;

  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_TRUE(main.create);
  EXPECT_TRUE(main.center);
  // The default is checked to differ, so the override is really tested.
  EXPECT_FALSE(shell_default.center);
  EXPECT_EQ(main.width, 900);
  EXPECT_EQ(main.height, 620);
  EXPECT_EQ(main.minWidth, 720);
  EXPECT_EQ(main.minHeight, 500);
  EXPECT_FALSE(main.maxWidth.has_value());
  EXPECT_FALSE(main.maxHeight.has_value());
  EXPECT_EQ(main.title, "Tessivane");
  EXPECT_NE(shell_default.title, "Tessivane");
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_TRUE(main.visible && main.decorations && main.focus && main.shadow);
  EXPECT_FALSE(main.useHttpsScheme);
  EXPECT_FALSE(main.devtools.has_value());

  // Every field not named above stays at the shell's default.
  WindowSettings expected = shell_default;
  expected.center = true;
  expected.width = 900;
  expected.height = 620;
  expected.minWidth = 720;
  expected.minHeight = 500;
  expected.title = "Tessivane";
  // Equality of the whole struct catches any field set beyond the six overrides.
  EXPECT_TRUE(main == expected);
}

TEST(AppConfig, IdentityAndSections) {
  const AppConfig config = make_app_config();
  EXPECT_EQ(config.product_name, "Tessivane");
  EXPECT_EQ(config.version, "2.3.195");
  EXPECT_EQ(config.identifier, "example.kestrowind.panel");
  EXPECT_FALSE(config.main_binary_name.has_value());
  EXPECT_FALSE(config.app.has_tray_icon);
  EXPECT_FALSE(config.app.macos_private_api || config.app.with_global_shell_api ||
               config.app.enable_gtk_app_id);
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  auto dev = parse_dev_server_url(config.build.dev_url);
  ASSERT_TRUE(dev.has_value());
  EXPECT_EQ(dev->port, 1420);
  EXPECT_EQ(dev->path, "/");
  EXPECT_EQ(config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(config.app.security.csp, content_security_policy());
  EXPECT_FALSE(config.app.security.dangerous_disable_asset_csp_modification);

  const AppIdentity identity = make_app_identity(config);
  EXPECT_EQ(identity.name, "Tessivane");
  // A plain version has empty pre-release and build parts.
  EXPECT_EQ(identity.version, (SemVer{2, 3, 195, "", ""}));
  EXPECT_EQ(identity.version.to_string(), "2.3.195");
  EXPECT_EQ(identity.authors, "Kestrowind");
  EXPECT_EQ(identity.description, "Tessivane Config Panel");
  EXPECT_EQ(identity.package_name, "tessivane-panel");
}

TEST(AppConfig, UpdaterPluginEntry) {
  const auto json = to_json(make_app_config().plugins.updater);
  // Both sides are dumped from ordered JSON, so member order matters: endpoints, pubkey, then
  // windows.
  EXPECT_EQ(json.dump(), nlohmann::ordered_json({{"endpoints", {build::kUpdateEndpoint}},
                                                 {"pubkey", kUpdatePublicKey},
                                                 {"windows", {{"installMode", "quiet"}}}})
                             .dump());
  EXPECT_EQ(std::string{build::kUpdateEndpoint}.substr(0, 8), "https://");
  EXPECT_TRUE(std::string{build::kUpdateEndpoint}.ends_with("/update.json"));
  // The Base64 text of a minisign public-key file: 152 characters.
  EXPECT_EQ(kUpdatePublicKey.size(), 152u);
}

// The update service reads back what the configuration wrote, every install mode included, and
// refuses an entry it cannot use with the member's name.
TEST(AppConfig, UpdaterPluginEntryReadsBack) {
  // Each install mode must survive a write and read back unchanged.
  for (InstallMode mode : {InstallMode::basicUi, InstallMode::passive, InstallMode::quiet}) {
    UpdaterSettings written{{"https://a.example/update.json"}, "key", mode};
    auto read = updater_settings_from_json(to_json(written));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->endpoints, written.endpoints);
    EXPECT_EQ(read->pubkey, "key");
    EXPECT_EQ(read->installMode, mode) << install_mode_name(mode);
  }
  using Json = nlohmann::ordered_json;
  const Json good = to_json(make_app_config().plugins.updater);
  // Copies the good entry and replaces one member, so each case has exactly one bad member.
  auto with = [&](const char* key, Json value) {
    Json entry = good;
    entry[key] = std::move(value);
    return entry;
  };
  // Cases: not an object, endpoints as a string or with a number, a null pubkey, an install mode
  // spelt with the wrong case, and windows given as a string.
  struct Case {
    Json entry;
    const char* error;
  } cases[] = {
      {Json::array(), "the updater entry is not an object"},
      {with("endpoints", "https://a.example/update.json"), "`endpoints` is not a list of addresses"},
      {with("endpoints", {"https://a.example/update.json", 7}), "`endpoints` is not a list of addresses"},
      {with("pubkey", nullptr), "`pubkey` is not a text"},
      {with("windows", {{"installMode", "Quiet"}}), "`windows.installMode` is not one of basicUi, passive, quiet"},
      {with("windows", "quiet"), "`windows.installMode` is not one of basicUi, passive, quiet"},
  };
  for (const auto& c : cases) {
    auto read = updater_settings_from_json(c.entry);
    ASSERT_FALSE(read) << c.entry.dump();
    // The message names the member that could not be used.
    EXPECT_EQ(read.error(), c.error) << c.entry.dump();
  }
}

TEST(ContentSecurityPolicy, FiveDirectivesInOrder) {
  // The last connect-src sources come from the build settings, joined by one space.
  const std::string maker = std::string{build::kSupportHost} + " " + build::kDownloadHost;
  // Five directives joined by "; ", with no trailing ";".
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; "
            "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
            "font-src 'self' https://fonts.googleapis.com https://fonts.gstatic.com; "
            "connect-src ipc: http://ipc.localhost http://127.0.0.1:* https://api.telegram.org " +
                maker);
}

TEST(SemVer, Parsing) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Leading zeros, too few or too many parts, non-digits, a trailing "-", an empty pre-release
  // identifier and a negative part are all rejected.
  for (const Case& c : {Case{"2.3.195", true}, Case{"0.0.0", true}, Case{"1.2.3-rc.1+b.7", true},
                        Case{"1.2", false}, Case{"1.2.3.4", false}, Case{"01.2.3", false},
                        Case{"1.2.x", false}, Case{"1.2.3-", false}, Case{"1.2.3-a..b", false},
                        Case{"", false}, Case{"1.2.-3", false}}) {
    EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
  }
  auto full = parse_semver("1.2.3-rc.1+b.7");
  ASSERT_TRUE(full);
  // The pre-release "rc.1" and build "b.7" parts are split off separately.
  EXPECT_EQ(*full, (SemVer{1, 2, 3, "rc.1", "b.7"}));
}

TEST(DevServerUrl, Parsing) {
  // A scheme is required; "ftp" is refused, as are an empty host and a port above 65535.
  EXPECT_FALSE(parse_dev_server_url("localhost:1420"));
  EXPECT_FALSE(parse_dev_server_url("ftp://localhost/"));
  EXPECT_FALSE(parse_dev_server_url("http://:1420/"));
  EXPECT_FALSE(parse_dev_server_url("http://localhost:99999/"));
  auto url = parse_dev_server_url("http://localhost:1420/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "localhost");
}

}  // namespace
}  // namespace tessivane::config
