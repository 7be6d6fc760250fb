#pragma once
// The page's way to the back end: the script message handler "bridge" with
// reply. The page posts one JSON text {"cmd": name, "args": {...}} and its
// promise resolves with the reply envelope as a JSON text:
// {"ok":true,"value":…} or {"ok":false,"error":"…"}.

#include "src/app/command.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace ostrafel::platform {

inline constexpr const char* kBridgeHandlerName = "bridge";

// Serves the bridge of `view`, whose content manager is `content`. Only the
// program's own page (showing_app_page) is answered; the file dialogs
// open over `window`. `ctx`, `window` and `view` outlive the bridge's use.
void serve_bridge(app::CommandContext& ctx, GtkWindow* window, WebKitWebView* view,
                  WebKitUserContentManager* content);

}  // namespace ostrafel::platform
