#include "src/platform/shell/navigation.hpp"

#include "src/platform/app_navigation.hpp"
#include "src/platform/shell/app_scheme.hpp"
#include "src/platform/shell/glib_ptr.hpp"

#include <gtk/gtk.h>

#include <array>
#include <string_view>

namespace ostrafel::platform {
namespace {

bool is_reload_or_history(WebKitNavigationType type) {
  return type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
         type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own choice
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  // A reload or a step through the history would throw the page's open tabs
  // away, whatever asked for it: a key, a mouse button or a script.
  if (is_reload_or_history(webkit_navigation_action_get_navigation_type(action))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  switch (judge_navigation(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                           app_page_address_of(view))) {
    case NavigationVerdict::allow: webkit_policy_decision_use(decision); break;
    case NavigationVerdict::download: webkit_policy_decision_download(decision); break;
    case NavigationVerdict::refuse: webkit_policy_decision_ignore(decision); break;
  }
  return TRUE;
}

// The forms in which a drag carries a link (or a file's address).
bool carries_link(GdkDragContext* context) {
  static constexpr std::array<std::string_view, 3> kLinkTargets{"text/uri-list", "_NETSCAPE_URL", "text/x-moz-url"};
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
    GCharPtr name(gdk_atom_name(GDK_POINTER_TO_ATOM(item->data)));
    for (std::string_view link : kLinkTargets) {
      if (name.get() && link == name.get()) return true;
    }
  }
  return false;
}

// Handlers run before the view's own: one that answers stops WebKit from
// seeing the drag at all, so a dropped link is never loaded.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_link(context)) return FALSE;
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_link(context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

}  // namespace

void confine_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
}

}  // namespace ostrafel::platform
