#pragma once
// The start-up's time line, for the start-up benchmark. Test builds only
// (OSTRAFEL_TEST_HOOKS), and there only with OSTRAFEL_TEST_TRACE_START=1:
// every step writes one line on standard error,
//   start-trace <CLOCK_MONOTONIC in ns> <step> [detail]
// so that a driver that notes the same clock before exec can place each step
// after it. Elsewhere every function here does nothing.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <string_view>

namespace ostrafel::platform {

// Writes the line of `step` at this moment. Any thread.
void trace_start(std::string_view step, std::string_view detail = {});

// The step "served <path> <bytes>": the scheme handler has answered a request.
void trace_start_served(std::string_view path, std::size_t bytes);

// The steps the shell does not call itself: the web process starting, the
// page's load stages, the window mapped and first drawn, and what the page
// reaches (its first script, the end of its parsing, DOMContentLoaded, the workbench drawn, the next
// frame). Call before the page is loaded.
void trace_start_of_view(WebKitWebContext* web, GtkWidget* window, WebKitWebView* view,
                         WebKitUserContentManager* content);

}  // namespace ostrafel::platform
