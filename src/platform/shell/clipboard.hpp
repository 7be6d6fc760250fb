#pragma once
// The page's clipboard writes in the application window. The page POSTs
// the UTF-8 bytes of a text to app://main/.clipboard in pieces of at most
// 1 MiB, "?copy={name}&piece={k}" each (in any order), then
// "?copy={name}&pieces={n}", which makes the n pieces joined the system
// clipboard's text. Each answer is 200, or 400 with the reason as its text.
// The bytes are only ever clipboard text.

#include <webkit2/webkit2.h>

#include <string_view>

namespace ostrafel::platform {

inline constexpr std::string_view kClipboardPath = "/.clipboard";

// Answers `request` if it is one of the above (from the application's own
// page) and says whether it was. Main thread only.
bool serve_clipboard_request(WebKitURISchemeRequest* request);

}  // namespace ostrafel::platform
