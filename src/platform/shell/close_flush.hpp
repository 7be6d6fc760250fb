#pragma once
// Closing the window lets the page first store what it has not stored yet
// (its open tabs, its history): the page's window.ostrafelFlushBeforeClose,
// when it has one, is awaited for at most a few seconds, then the window goes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace ostrafel::platform {

void flush_page_before_close(GtkWidget* window, WebKitWebView* view);

}  // namespace ostrafel::platform
