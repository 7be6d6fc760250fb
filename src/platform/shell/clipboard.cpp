/*
 * Receives a text from the page piece by piece and puts the joined text on the GTK clipboard. A
 * request passes the path and method test in serve_clipboard_request, is carried out by handle,
 * and gets its status and text from answer. The pieces wait between requests in one store shared
 * by the whole process, so a copy's pieces have to arrive before the request that gives their
 * number.
 */
#include "src/platform/shell/clipboard.hpp"

#include "src/platform/clipboard_chunks.hpp"
#include "src/platform/shell/app_scheme.hpp"
#include "src/platform/shell/glib_ptr.hpp"

#include <gtk/gtk.h>

#include <charconv>
#include <expected>
#include <optional>
#include <string>

namespace ostrafel::platform {
namespace {

// Made on the first call and kept until the process ends. No lock guards it here, so calls must
// stay on one thread.
ClipboardChunks& pieces() {
  static ClipboardChunks kept;
  return kept;
}

// Accepts only a text that is a decimal number from end to end: "12" gives 12, while "", "-1",
// "12a" and a number too big for size_t give nothing.
std::optional<std::size_t> number_of(const char* text) {
  if (!text) return std::nullopt;
  const std::string_view digits(text);
  std::size_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// The whole body, at most `limit` bytes (more is refused).
std::expected<std::string, std::string> body_of(WebKitURISchemeRequest* request, std::size_t limit) {
  GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  std::string bytes;
  // A request without a body counts as an empty piece, not as an error.
  if (!body) return bytes;
  char buffer[1 << 16];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, &error);
    if (n < 0) {
      std::string reason = error ? error->message : "the clipboard piece could not be read";
      if (error) g_error_free(error);
      return std::unexpected(reason);
    }
    if (n == 0) return bytes;
    // Tested before the append, so `bytes` never grows past the limit. With a limit of 100, reads
    // of 60 and 40 bytes pass and one more byte is refused.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) return std::unexpected(std::string("a clipboard piece is too large"));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> handle(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (!view || !showing_app_page(view)) {
    return std::unexpected(std::string("the clipboard is written only for the application's page"));
  }
  // The query stays percent-encoded here, so a "%26" inside a value is not taken for a separator;
  // g_uri_parse_params decodes after it has split.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  GHashTable* params = uri && g_uri_get_query(uri)
                           ? g_uri_parse_params(g_uri_get_query(uri), -1, "&", G_URI_PARAMS_NONE, nullptr)
                           : nullptr;
  if (uri) g_uri_unref(uri);
  const auto param = [params](const char* name) {
    return params ? static_cast<const char*>(g_hash_table_lookup(params, name)) : nullptr;
  };
  // Copied, because `param` returns pointers into the table that is released below.
  const std::string copy = param("copy") ? param("copy") : "";
  const auto piece = number_of(param("piece"));
  const auto count = number_of(param("pieces"));
  if (params) g_hash_table_unref(params);
  // A piece number decides: such a request only stores its body, even when it also gives `pieces`.
  if (piece) {
    auto bytes = body_of(request, ClipboardChunks::kMaxPieceBytes);
    if (!bytes) return std::unexpected(bytes.error());
    return pieces().add(copy, *piece, std::move(*bytes));
  }
  if (!count) return std::unexpected(std::string("a clipboard request names a piece or the number of pieces"));
  auto text = pieces().take(copy, *count);
  if (!text) return std::unexpected(text.error());
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(), static_cast<gint>(text->size()));
  return {};
}

void answer(WebKitURISchemeRequest* request, int status, const std::string& text) {
  // GBytes takes a copy of the text and the stream holds its own reference to it, so both may
  // outlive this call.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  finish_app_request(request, static_cast<unsigned>(status), "text/plain; charset=utf-8", stream.get(),
                     static_cast<gint64>(text.size()));
}

}  // namespace

bool serve_clipboard_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!path || std::string_view(path) != kClipboardPath || !method || std::string_view(method) != "POST") return false;
  auto done = handle(request);
  answer(request, done ? 200 : 400, done ? std::string() : done.error());
  return true;
}

}  // namespace ostrafel::platform
