#pragma once
// The app:// scheme: the embedded page files, served to the web view with
// their MIME types and the content-security policy.

#include "src/platform/embedded/embedded_files.hpp"

#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

namespace ostrafel::platform {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "main";

// The embedded file that app://{host}{path} names. `path` is the URL's path as
// it arrives, percent-encoded. Refused: another host, an encoded NUL or "/",
// a "." or ".." segment, and a path that names no file.
std::expected<const EmbeddedFile*, std::string> resolve_app_file(std::string_view host, std::string_view path);

// Whether `view` shows an app://main document: the only page the shell's
// message handlers answer. (WebKitGTK does not tell which frame posted a
// message; the content policy admits no frames and navigation never leaves
// app://, so the page's main frame is the only one there is.)
bool showing_app_page(WebKitWebView* view);

// Registers the scheme on `context` (as a secure one) before any page loads.
void register_app_scheme(WebKitWebContext* context);

}  // namespace ostrafel::platform
