/*
 * Builds the content security policy text by joining five directives with "; ". Each directive is
 * its name followed by its sources, each source preceded by one space.
 */
#include "config/security.h"

#include <vector>

#include "tessivane_config/build_settings.h"

namespace tessivane::config {
namespace {

// Example: directive("script-src", {"'self'"}) gives "script-src 'self'"; an empty source list
// gives the bare name.
std::string directive(std::string_view name, const std::vector<std::string_view>& sources) {
  std::string text{name};
  for (std::string_view source : sources) {
    text += ' ';
    text += source;
  }
  return text;
}

}  // namespace

std::string content_security_policy() {
  std::vector<std::string_view> connect(kIpcSources.begin(), kIpcSources.end());
  // connect-src lists the three IPC sources first, then the Telegram API host, the support host
  // and the download host, in that order.
  connect.insert(connect.end(), {kTelegramApiHost, build::kSupportHost, build::kDownloadHost});

  return directive("default-src", {"'self'"}) + "; " +
         directive("script-src", {"'self'"}) + "; " +
         directive("style-src", {"'self'", "'unsafe-inline'", kFontStylesheetHost}) + "; " +
         directive("font-src", {"'self'", kFontStylesheetHost, kFontFileHost}) + "; " +
         directive("connect-src", connect);
}

}  // namespace tessivane::config
