#include "src/platform/shell/navigation.hpp"

#include "src/platform/shell/app_scheme.hpp"

#include <glib.h>

#include <string>

namespace ostrafel::platform {
namespace {

std::string scheme_of(std::string_view uri) {
  const std::string text(uri);
  const char* scheme = g_uri_peek_scheme(text.c_str());  // lower case, interned
  return scheme ? scheme : "";
}

bool is_reload_or_history(WebKitNavigationType type) {
  return type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
         type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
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
  switch (judge_navigation(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    case NavigationVerdict::allow: webkit_policy_decision_use(decision); break;
    case NavigationVerdict::download: webkit_policy_decision_download(decision); break;
    case NavigationVerdict::refuse: webkit_policy_decision_ignore(decision); break;
  }
  return TRUE;
}

}  // namespace

NavigationVerdict judge_navigation(std::string_view uri, bool new_window) {
  const std::string scheme = scheme_of(uri);
  if (scheme == "blob" || scheme == "data") return NavigationVerdict::download;
  if (scheme == kAppScheme && !new_window) return NavigationVerdict::allow;
  return NavigationVerdict::refuse;
}

void confine_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace ostrafel::platform
