#include "src/platform/shell/app_scheme.hpp"

#include "src/platform/embedded/content_policy.hpp"
#include "src/platform/shell/clipboard.hpp"
#include "src/platform/shell/glib_ptr.hpp"
#include "src/platform/shell/start_trace.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <string>

namespace ostrafel::platform {
namespace {

bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

void serve_app_request(WebKitURISchemeRequest* request, gpointer) {
  if (serve_clipboard_request(request)) return;
  GCharPtr host_copy;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (parsed) {
      if (const char* h = g_uri_get_host(parsed)) host_copy.reset(g_strdup(h));
      g_uri_unref(parsed);
    }
  }
  const char* host = host_copy ? host_copy.get() : "";
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = resolve_app_file(host, path ? path : "");
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const EmbeddedFile* f = *file;
  // The bytes live in the executable for the whole process: no copy.
  auto stream = adopt_ref(g_memory_input_stream_new_from_data(f->data, static_cast<gssize>(f->size), nullptr));
  auto response = adopt_ref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(f->size)));
  const std::string type(mime_type_for(f->path_view()));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string policy(kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  trace_start_served(f->path_view(), f->size);
}

}  // namespace

std::expected<const EmbeddedFile*, std::string> resolve_app_file(std::string_view host, std::string_view path) {
  if (host != kAppHost) return std::unexpected(fmt::format("unknown host in app URL: {}", host));
  if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string("refused page path with a NUL"));
  const std::string raw(path);
  // Unescaping fails on an encoded NUL or "/"; both are refused.
  GCharPtr decoded(g_uri_unescape_string(raw.c_str(), "/"));
  if (!decoded) return std::unexpected(fmt::format("refused page path: {}", path));
  const std::string_view plain(decoded.get());
  if (plain.empty() || plain.front() != '/' || has_dot_segment(plain)) {
    return std::unexpected(fmt::format("refused page path: {}", path));
  }
  const EmbeddedFile* file = find_embedded_file(plain);
  if (!file) return std::unexpected(fmt::format("no such page file: {}", plain));
  return file;
}

void register_app_scheme(WebKitWebContext* context) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_app_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context: the page's clipboard use needs one.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

bool showing_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme && host && std::string_view(scheme) == kAppScheme && std::string_view(host) == kAppHost;
  g_uri_unref(parsed);
  return ours;
}

}  // namespace ostrafel::platform
