/*
 * Switches for test runs, read from the environment: driving the web view by automation, reporting
 * the first paint, and loading test web extensions. The shell reads them once GTK is up and calls
 * the matching function for each one set. Builds without OSTRAFEL_TEST_HOOKS get empty versions,
 * so the shell calls them without conditions of its own.
 */
#include "src/platform/shell/test_hooks.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ostrafel::platform {

#ifdef OSTRAFEL_TEST_HOOKS

namespace {

// Only the exact value "1" turns a switch on; unset, empty, "0" or "true" leave it off.
bool switch_on(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

// `data` is the address of the shell's view pointer, read only when a session asks for a view. The
// shell can therefore allow automation before the view exists, but that variable must outlive the
// main loop.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return *static_cast<WebKitWebView**>(data);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Ostrafel");
  webkit_application_info_set_version(info, 0, 4, 10);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// The message's arrival is the whole signal; its text is ignored. The flush gets the line out at
// once even when standard output is a pipe, and quitting the main loop then ends the run.
void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::fputs("first-paint\n", stdout);
  std::fflush(stdout);
  gtk_main_quit();
}

// Once the page has drawn its workbench (it says so by a flag and an event),
// two animation frames: the second runs after the first frame with the
// workbench in it was drawn.
constexpr const char* kProbeScript =
    "const painted = () => requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.ostrafelFirstPaint.postMessage('painted')));"
    "if (window.ostrafelWorkbenchDrawn) painted();"
    " else window.addEventListener('ostrafel-workbench-drawn', painted, {once: true});";

}  // namespace

TestHooks read_test_hooks() {
  return TestHooks{
      .automation = switch_on("OSTRAFEL_TEST_AUTOMATION"),
      .report_first_paint = switch_on("OSTRAFEL_TEST_FIRST_PAINT"),
      .collect_garbage = switch_on("OSTRAFEL_TEST_COLLECT_GARBAGE"),
  };
}

void allow_automation(WebKitWebContext* context, WebKitWebView** view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

// The shell calls this before it makes the view, as the directory has to be known when the web
// process starts.
void load_test_extensions(WebKitWebContext* context) {
  webkit_web_context_set_web_extensions_directory(context, OSTRAFEL_TEST_WEB_EXTENSIONS);
}

void add_first_paint_probe(WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-received::ostrafelFirstPaint", G_CALLBACK(on_probe_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ostrafelFirstPaint");
  WebKitUserScript* script = webkit_user_script_new(kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

#else

TestHooks read_test_hooks() { return {}; }
void allow_automation(WebKitWebContext*, WebKitWebView**) {}
void load_test_extensions(WebKitWebContext*) {}
void add_first_paint_probe(WebKitUserContentManager*) {}

#endif

}  // namespace ostrafel::platform
