#pragma once
// The colour the window and the web view are painted in before the page
// draws itself: the page's own background as it was last seen, kept in the
// file "window-background" of the config folder, else the default theme's.
// Without it the window would show the desktop's light grey until the page's
// first frame.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::platform {

// The page's background in its default settings (the darcula theme in the
// "darker" shade).
inline constexpr std::string_view kDefaultWindowBackground = "#1e1f22";

// "#rrggbb" (either case) as a colour; anything else is not one.
std::optional<GdkRGBA> parse_window_background(std::string_view text);

// The kept colour, or the default when none is kept or the file holds no colour.
std::string remembered_window_background();

// Paints `window` and `view` in `colour` (a valid "#rrggbb") from their first frame on.
void paint_window_background(GtkWidget* window, WebKitWebView* view, std::string_view colour);

// Follows the page's background (its --bg colour) while it runs: repaints
// the window and keeps the colour for the next start.
void follow_page_background(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace ostrafel::platform
