/*
 * Serves the application's own scheme. register_app_scheme installs answer_request together with a
 * heap SchemeData (asset table and page policy), which is deleted when WebKit drops the handler.
 * It also marks the scheme secure and CORS-enabled. For each request, answer_request keeps only
 * what follows the application origin. A foreign URI or a missing table gets an empty 404.
 * Everything else goes to serve_asset, whose status, headers and body finish turns into a WebKit
 * response. is_app_uri reuses the same origin test.
 */
#include "shell/gtk/scheme.h"

#include "shell/assets.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace tessivane::shell::gtk {

namespace {

struct SchemeData {
  const AssetTable* assets;
  std::string csp;
};

// The request as serve_asset takes it: what follows the origin, query and fragment included.
std::optional<std::string_view> request_after_origin(std::string_view uri) {
  std::string_view origin = kAppOriginText;
  if (!uri.starts_with(origin)) return std::nullopt;
  auto rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return std::nullopt;  // another host that merely starts like ours
  return rest;
}

void finish(WebKitURISchemeRequest* request, ServedResponse served) {
  // The body is moved to the heap so the bytes point into it without a copy; the free function
  // deletes the string when the last GBytes reference is dropped.
  auto* body = new std::string(std::move(served.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Content-Type is matched without regard to case and is also set as the response's own content
    // type, besides going into the header list.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references made in this function.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void answer_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& data = *static_cast<const SchemeData*>(user_data);
  auto rest = request_after_origin(webkit_uri_scheme_request_get_uri(request));
  // A null asset table is answered like a foreign URI, with an empty 404.
  if (!rest || !data.assets) {
    finish(request, ServedResponse{.status = 404, .headers = {}, .body = {}});
    return;
  }
  finish(request, serve_asset(*data.assets, *rest, ServeOptions{data.csp, kAppOriginText}));
}

}  // namespace

bool is_app_uri(std::string_view uri) { return request_after_origin(uri).has_value(); }

void register_app_scheme(WebKitWebContext* context, const AssetTable* assets, std::string csp) {
  webkit_web_context_register_uri_scheme(
      context, kAppScheme, answer_request, new SchemeData{assets, std::move(csp)},
      [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Without these marks the page would lose its secure context, and module scripts loaded with
  // crossorigin would not load.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace tessivane::shell::gtk
