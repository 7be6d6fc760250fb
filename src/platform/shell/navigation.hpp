#pragma once
// Where the page may go (app_navigation.hpp): its top frame stays on the
// program's own page, exports become downloads, everything else and every
// new window is refused. Reloads and steps through the history are refused
// too, and so is every drop of a link on the web view.

#include <webkit2/webkit2.h>

namespace ostrafel::platform {

// Applies judge_navigation to every navigation and new-window request of
// `view`, for the page follow_app_page gave it, and refuses drops of links.
void confine_navigation(WebKitWebView* view);

}  // namespace ostrafel::platform
