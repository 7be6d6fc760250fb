#pragma once
// The web view's own context menu. The page draws its menus itself; the web
// view's menu would offer Back, Forward, Stop and Reload, and Reload throws
// the page's open tabs away. It shows only over an editable field, and then
// with Cut, Copy and Paste alone.

#include <webkit2/webkit2.h>

namespace ostrafel::platform {

// Whether an entry of the web view's menu is kept, over an editable field.
bool keeps_context_menu_entry(WebKitContextMenuAction action);

void limit_context_menu(WebKitWebView* view);

}  // namespace ostrafel::platform
