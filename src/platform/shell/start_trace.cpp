/*
 * Writes a timed line on standard error for each step of a start-up, in test builds with the
 * switch set. Steps come from direct calls, from GTK and WebKit signals, and from a script
 * injected into the page; trace_start_of_view connects the last two. All of them end in
 * trace_start, which reads the clock when called, so a page step is stamped when its message
 * arrives here, not when the page posted it.
 */
#include "src/platform/shell/start_trace.hpp"
#include "src/platform/shell/start_trace_steps.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace ostrafel::platform {

#ifdef OSTRAFEL_TEST_HOOKS

namespace {

bool tracing() {
  // Read once, at the first step: a later change of the environment has no effect.
  static const bool on = [] {
    const char* value = std::getenv("OSTRAFEL_TEST_TRACE_START");
    return value && std::string_view(value) == "1";
  }();
  return on;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  switch (event) {
    case WEBKIT_LOAD_STARTED: trace_start("load-started"); break;
    case WEBKIT_LOAD_REDIRECTED: trace_start("load-redirected"); break;
    case WEBKIT_LOAD_COMMITTED: trace_start("load-committed"); break;
    case WEBKIT_LOAD_FINISHED: trace_start("load-finished"); break;
  }
}

void on_web_process_starting(WebKitWebContext*, gpointer) { trace_start("web-process-starting"); }

gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer) {
  trace_start("window-mapped");
  return FALSE;
}

gboolean on_window_drawn(GtkWidget* window, cairo_t*, gpointer) {
  trace_start("window-first-draw");
  // Only the first draw counts. The null data must match that of the connection, or the handler
  // would stay and write a line on every redraw.
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_window_drawn), nullptr);
  return FALSE;
}

void on_page_step(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const std::string_view line(text);
  const auto space = line.find(' ');
  // Splits at the first space: "load-event page-ms=81.5" gives the step "load-event" and the
  // detail "page-ms=81.5". Without a space the whole text is the step.
  trace_start(line.substr(0, space), space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
  // `line` points into this buffer, so it is freed only after trace_start has used it.
  g_free(text);
}


}  // namespace

void trace_start(std::string_view step, std::string_view detail) {
  if (!tracing()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  std::string line = "start-trace " + std::to_string(ns) + " ";
  line.append(step);
  if (!detail.empty()) line.append(" ").append(detail);
  line.push_back('\n');
  // One call for the whole line keeps lines from different threads from mixing.
  std::fputs(line.c_str(), stderr);
}

void trace_start_served(std::string_view path, std::size_t bytes) {
  if (!tracing()) return;
  trace_start("served", std::string(path) + " " + std::to_string(bytes));
}

void trace_start_of_view(WebKitWebContext* web, GtkWidget* window, WebKitWebView* view,
                         WebKitUserContentManager* content) {
  if (!tracing()) return;
  g_signal_connect(web, "initialize-web-extensions", G_CALLBACK(on_web_process_starting), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_window_mapped), nullptr);
  g_signal_connect(window, "draw", G_CALLBACK(on_window_drawn), nullptr);
  g_signal_connect(content, "script-message-received::ostrafelStartTrace", G_CALLBACK(on_page_step), nullptr);
  // Registered after the signal is connected, so no message arrives unheard. The name must match
  // the signal's detail and the one the script posts to.
  webkit_user_content_manager_register_script_message_handler(content, "ostrafelStartTrace");
  WebKitUserScript* script = webkit_user_script_new(kStartTracePageSteps, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

#else

void trace_start(std::string_view, std::string_view) {}
void trace_start_served(std::string_view, std::size_t) {}
void trace_start_of_view(WebKitWebContext*, GtkWidget*, WebKitWebView*, WebKitUserContentManager*) {}

#endif

}  // namespace ostrafel::platform
