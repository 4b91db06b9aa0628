#pragma once
// The content security policy of the served pages and the origins it is written against.

#include <array>
#include <string>
#include <string_view>

namespace tessivane::config {

// The application's origin as configured: plain HTTP (the window does not use the HTTPS form),
// the shell's own application host, no port. WebKitGTK cannot answer http from a custom URI
// scheme, so the GTK shell serves the page at its own scheme's origin instead (Shell::app_origin
// tells which origin a shell really uses); 'self' in the policy covers either.
inline constexpr std::string_view kAppHost = "tessivane.localhost";
inline constexpr std::string_view kAppOrigin = "http://tessivane.localhost";

// The sources through which the page's command calls travel, in policy order: the IPC scheme,
// the IPC host over plain HTTP, and the loopback test shell (any port).
inline constexpr std::array<std::string_view, 3> kIpcSources = {
    "ipc:",
    "http://ipc.localhost",
    "http://127.0.0.1:*",
};

inline constexpr std::string_view kFontStylesheetHost = "https://fonts.googleapis.com";
inline constexpr std::string_view kFontFileHost = "https://fonts.gstatic.com";
inline constexpr std::string_view kTelegramApiHost = "https://api.telegram.org";

// The policy text: five directives separated by "; ". The shell appends the store's hashes to
// script-src (and style-src) when it serves a page.
std::string content_security_policy();

struct SecuritySettings {
  std::string csp = content_security_policy();
  // A separate policy for development: none.
  bool has_dev_csp = false;
  bool freeze_prototype = false;
  // Off: the shell adds hashes and nonces to the policy of served pages.
  bool dangerous_disable_asset_csp_modification = false;
  // Files from disk served to the page: off, with no allowed paths.
  bool asset_protocol_enabled = false;
  // The page calls the shell directly, without an isolation frame.
  bool isolation_pattern = false;
  // Capabilities listed inline and extra response headers: none.
  bool has_inline_capabilities = false;
  bool has_extra_headers = false;
};

}  // namespace tessivane::config
