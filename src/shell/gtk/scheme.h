#pragma once
// The application's own URI scheme: every request under the application origin is answered from
// the embedded asset store, with the store's status and headers (the page policy included).

#include "shell/asset_table.h"

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace tessivane::shell::gtk {

inline constexpr const char* kAppScheme = "tessivane";
// What the page sees as its origin: scheme and host, no port, no trailing slash.
inline constexpr const char* kAppOriginText = "tessivane://localhost";

// Registers the scheme on `context` and marks it secure (a secure context for the page's
// https font requests) and CORS-enabled (module scripts with `crossorigin` load only then).
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets, std::string csp);

// Whether `uri` lies under the application origin.
bool is_app_uri(std::string_view uri);

}  // namespace tessivane::shell::gtk
