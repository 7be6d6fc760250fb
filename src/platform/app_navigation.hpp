#pragma once
// Where the web view may go. Its top frame shows the program's own page and
// nothing else: the one address the program loads it from. A blob: URL the
// page itself made (its exports and saves) becomes a download; every other
// address (data: URLs and blobs of any other origin among them), and every
// new window, is refused.

#include <string>
#include <string_view>

namespace ostrafel::platform {

enum class NavigationVerdict { allow, download, refuse };

// The address the program loads its page from: app://main/{page}.
std::string app_page_address(std::string_view page);

// Whether `uri` is a download the page offers itself: a blob: URL of the
// program's own origin.
bool is_page_own_download(std::string_view uri);

// The verdict on a navigation to `uri` (into a new window when `new_window`),
// for the page loaded from `page_address`.
NavigationVerdict judge_navigation(std::string_view uri, bool new_window, std::string_view page_address);

}  // namespace ostrafel::platform
