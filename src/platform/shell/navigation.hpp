#pragma once
// Where the page may go: it stays on app://; blob: and data: URLs (the page's
// exports) become downloads; everything else, and every new window, is
// refused. Reloads and steps through the history are refused too.

#include <webkit2/webkit2.h>

#include <string_view>

namespace ostrafel::platform {

enum class NavigationVerdict { allow, download, refuse };

NavigationVerdict judge_navigation(std::string_view uri, bool new_window);

// Applies judge_navigation to every navigation and new-window request of `view`.
void confine_navigation(WebKitWebView* view);

}  // namespace ostrafel::platform
