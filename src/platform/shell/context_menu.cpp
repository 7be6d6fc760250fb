#include "src/platform/shell/context_menu.hpp"

namespace ostrafel::platform {
namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;  // no menu at all
  // Backwards, so that removing an entry leaves the ones still to look at.
  for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (!keeps_context_menu_entry(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    }
  }
  // Separators that are left at either end or next to each other go too.
  bool previous_was_separator = true;
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    const bool separator = webkit_context_menu_item_is_separator(item);
    const bool last = i + 1 == webkit_context_menu_get_n_items(menu);
    if (separator && (previous_was_separator || last)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    previous_was_separator = separator;
    ++i;
  }
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

bool keeps_context_menu_entry(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return true;
    default:
      return false;
  }
}

void limit_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace ostrafel::platform
