#include "src/platform/shell/app_scheme.hpp"

#include "src/platform/shell/clipboard.hpp"
#include "src/platform/shell/glib_ptr.hpp"
#include "src/platform/shell/start_trace.hpp"

#include <libsoup/soup.h>

#include <string>

namespace ostrafel::platform {
namespace {

constexpr AppFiles kEmbeddedPage{find_embedded_file, mime_type_for};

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
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AppAnswer answer = answer_app_request(host_copy ? host_copy.get() : "", path ? path : "", kEmbeddedPage);
  // The bytes live in the executable for the whole process: no copy.
  auto stream = adopt_ref(
      g_memory_input_stream_new_from_data(answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr));
  finish_app_request(request, answer.status, answer.content_type, stream.get(), static_cast<gint64>(answer.body.size()));
  if (answer.file) trace_start_served(answer.file->path_view(), answer.file->size);
}

struct PageWatch {
  std::string address;    // the page's own
  std::string committed;  // the top frame's document
};

constexpr const char* kPageWatchKey = "ostrafel-app-page";

PageWatch* page_watch(WebKitWebView* view) {
  return static_cast<PageWatch*>(g_object_get_data(G_OBJECT(view), kPageWatchKey));
}

// Until a new document is committed, the one that asked for the load still
// runs and stays what it was.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<PageWatch*>(data)->committed = uri ? uri : "";
}

}  // namespace

void finish_app_request(WebKitURISchemeRequest* request, unsigned status, std::string_view content_type,
                        GInputStream* body, gint64 size) {
  auto response = adopt_ref(webkit_uri_scheme_response_new(body, size));
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : app_answer_headers(content_type)) {
    soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void register_app_scheme(WebKitWebContext* context) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_app_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context: the page's clipboard use needs one.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

void follow_app_page(WebKitWebView* view, std::string page_address) {
  auto* watch = new PageWatch{std::move(page_address), {}};
  g_object_set_data_full(G_OBJECT(view), kPageWatchKey, watch, [](gpointer p) { delete static_cast<PageWatch*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
}

std::string_view app_page_address_of(WebKitWebView* view) {
  const PageWatch* watch = page_watch(view);
  return watch ? std::string_view(watch->address) : std::string_view();
}

bool showing_app_page(WebKitWebView* view) {
  const PageWatch* watch = page_watch(view);
  return watch && !watch->address.empty() && watch->committed == watch->address;
}

}  // namespace ostrafel::platform
