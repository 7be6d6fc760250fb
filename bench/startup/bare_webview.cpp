// The yardstick for the start-up benchmark: a bare GTK window with a WebKit
// web view, the same size as Ostrafel's, showing a one-line page. It reports
// its first painted frame after the page says it is drawn, exactly as
// Ostrafel's test build does. With OSTRAFEL_TEST_TRACE_START=1 it writes
// the same start-up steps on standard error as Ostrafel's test build
// (src/platform/shell/start_trace.hpp), for `run --phases`.

#include "src/platform/shell/start_trace_steps.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool tracing() {
  static const bool on = [] {
    const char* value = std::getenv("OSTRAFEL_TEST_TRACE_START");
    return value && std::strcmp(value, "1") == 0;
  }();
  return on;
}

void trace(const char* step, const char* detail = "") {
  if (!tracing()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "start-trace %lld %s%s%s\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
               step, *detail ? " " : "", detail);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static const char* const kSteps[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  trace(kSteps[event]);
}

void on_page_step(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  char* space = std::strchr(text, ' ');
  if (space) *space = '\0';
  trace(text, space ? space + 1 : "");
  g_free(text);
}


void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fputs("first-paint\n", stdout);
  std::fflush(stdout);
  gtk_main_quit();
}

constexpr const char* kProbe =
    "const painted = () => requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.painted.postMessage('painted')));"
    "if (window.ostrafelWorkbenchDrawn) painted();"
    " else window.addEventListener('ostrafel-workbench-drawn', painted, {once: true});";

// The page says it has drawn itself the way Ostrafel's page does.
constexpr const char* kPage =
    "<!doctype html><title>bare</title><h1>Bare web view</h1>"
    "<script>window.ostrafelWorkbenchDrawn = true;"
    " window.dispatchEvent(new Event('ostrafel-workbench-drawn'));</script>";

}  // namespace

int main() {
  trace("main-entry");
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  trace("gtk-ready");
  WebKitWebContext* web = webkit_web_context_new();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  WebKitUserScript* probe = webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  trace("web-view-made");
  if (tracing()) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(content, "script-message-received::ostrafelStartTrace", G_CALLBACK(on_page_step), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ostrafelStartTrace");
    WebKitUserScript* steps =
        webkit_user_script_new(ostrafel::platform::kStartTracePageSteps, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, steps);
    webkit_user_script_unref(steps);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  trace("window-shown");
  gtk_main();
  return 0;
}
