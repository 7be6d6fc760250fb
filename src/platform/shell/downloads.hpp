#pragma once
// Files the page hands to the web view for saving (exports made as blob: or
// data: URLs): each is written under a name of its own in the user's
// Downloads folder. A download that cannot be saved is reported to the page
// as a DOM event on window:
//   "ostrafel-download-failed", detail { fileName: string, error: string }

#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

namespace ostrafel::platform {

inline constexpr std::string_view kDownloadFailedEvent = "ostrafel-download-failed";

// The XDG download folder, else "~/Downloads".
std::string downloads_folder();

// `suggested` reduced to a plain file name: no folders, no control
// characters, never "", "." or ".."; "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// Creates an empty file in `folder` (made when missing) under `name`, or
// "stem (1).ext", "stem (2).ext", … when taken, and returns its path. The
// file is created exclusively, so two downloads never share a name.
std::expected<std::string, std::string> reserve_download_file(const std::string& folder, std::string_view name);

// Saves every download of `context` that way; failures go to `page`.
void handle_downloads(WebKitWebContext* context, WebKitWebView* page);

}  // namespace ostrafel::platform
