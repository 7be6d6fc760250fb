/*
 * Holds the window's "delete-event" back until the page's flush script has ended or the time limit
 * has passed, then destroys the window. on_delete starts both waits, and whichever of on_flushed
 * and on_flush_limit comes first closes through finish.
 */
#include "src/platform/shell/close_flush.hpp"

namespace ostrafel::platform {
namespace {

// A page that does not answer in time must not keep the window open.
constexpr guint kFlushLimitMs = 5000;

constexpr const char* kFlushScript =
    "if (typeof window.ostrafelFlushBeforeClose === 'function') await window.ostrafelFlushBeforeClose();"
    " return null;";

struct Closing {
  GtkWidget* window;
  WebKitWebView* view;
  bool asked = false;
  bool done = false;
};

// Called by both waits; the later one finds `done` set and leaves the destroyed window alone.
void finish(Closing* closing) {
  if (closing->done) return;
  closing->done = true;
  gtk_widget_destroy(closing->window);
}

void on_flushed(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  // The value is not used, and a script that throws ends here with an error and closes the window
  // just the same.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  finish(static_cast<Closing*>(data));
}

gboolean on_flush_limit(gpointer data) {
  finish(static_cast<Closing*>(data));
  return G_SOURCE_REMOVE;
}

// TRUE keeps GTK from destroying the window at once. A second close request during the wait starts
// no second script.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* closing = static_cast<Closing*>(data);
  if (closing->asked) return TRUE;  // already closing
  closing->asked = true;
  webkit_web_view_call_async_javascript_function(closing->view, kFlushScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_flushed, closing);
  g_timeout_add(kFlushLimitMs, on_flush_limit, closing);
  return TRUE;
}

}  // namespace

void flush_page_before_close(GtkWidget* window, WebKitWebView* view) {
  auto* closing = new Closing{window, view};  // lives as long as the process
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), closing);
}

}  // namespace ostrafel::platform
