#pragma once
// Files the page hands to the web view for saving (blob: or data: URLs): each
// is written under a name of its own in the user's Downloads folder, and the
// page hears which file that was, or why it could not be saved (the events of
// src/platform/download_files.hpp).

#include <webkit2/webkit2.h>

namespace ostrafel::platform {

// Saves every download of `context` that way; the outcomes go to `page`.
void handle_downloads(WebKitWebContext* context, WebKitWebView* page);

}  // namespace ostrafel::platform
