#pragma once
// Where downloaded files go and how the page hears what became of them; no
// window needed, so the browser-test host saves its downloads the same way.
// The page is told with a DOM event on window:
//   "ostrafel-download-finished"  detail { url, fileName, file, path }
//   "ostrafel-download-failed"    detail { url, fileName, error }
// `url` is the address the page offered, `fileName` the name it asked for,
// `file` and `path` the file actually written.

#include <expected>
#include <string>
#include <string_view>

namespace ostrafel::platform {

inline constexpr std::string_view kDownloadFinishedEvent = "ostrafel-download-finished";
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

// The script that tells the page a download was saved at `path`.
std::string download_finished_script(std::string_view url, std::string_view file_name, std::string_view path);

// The script that tells the page a download could not be saved.
std::string download_failed_script(std::string_view url, std::string_view file_name, std::string_view error);

}  // namespace ostrafel::platform
