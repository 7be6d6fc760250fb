#include "src/platform/shell/shell.hpp"

#include "src/platform/app_navigation.hpp"
#include "src/platform/config_dir.hpp"
#include "src/platform/shell/app_scheme.hpp"
#include "src/platform/shell/bridge.hpp"
#include "src/platform/shell/context_menu.hpp"
#include "src/platform/shell/close_flush.hpp"
#include "src/platform/shell/downloads.hpp"
#include "src/platform/shell/navigation.hpp"
#include "src/platform/shell/single_instance.hpp"
#include "src/platform/shell/start_trace.hpp"
#include "src/platform/shell/test_hooks.hpp"
#include "src/platform/shell/window_background.hpp"
#include "src/platform/shell/window_icon.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace ostrafel::platform {
namespace {

// Room the window manager's frame and title bar take around the window.
constexpr int kFrameWidth = 32;
constexpr int kFrameHeight = 48;

// The default size, cut to the work area of the screen's primary monitor (its
// panels and the window's frame left out), never below the minimum size.
void set_fitting_default_size(GtkWindow* window, const WindowSettings& settings) {
  int width = settings.width;
  int height = settings.height;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width > 0 && area.height > 0) {
      width = std::max(settings.min_width, std::min(width, area.width - kFrameWidth));
      height = std::max(settings.min_height, std::min(height, area.height - kFrameHeight));
    }
  }
  gtk_window_set_default_size(window, width, height);
}

GtkWidget* make_window(const WindowSettings& settings) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string label(settings.label);
  const std::string title(settings.title);
  gtk_widget_set_name(window, label.c_str());
  gtk_window_set_role(GTK_WINDOW(window), label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  set_fitting_default_size(GTK_WINDOW(window), settings);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_window_icon(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

// The window's title follows the page's, which names the active tab and its
// unsaved mark.
void follow_page_title(GtkWidget* window, WebKitWebView* view) {
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* page, GParamSpec*, gpointer target) {
                     const char* title = webkit_web_view_get_title(page);
                     if (title != nullptr && *title != '\0') gtk_window_set_title(GTK_WINDOW(target), title);
                   }),
                   window);
}

}  // namespace

int run_shell(app::CommandContext& ctx, const AppContext& app) {
  trace_start("shell-entry");
  const std::string prgname(app.product_name);
  g_set_prgname("ostrafel");  // names the web view's data folders
  g_set_application_name(prgname.c_str());
  // No arguments go to GTK: a file name or an option on the command line
  // would change or stop its start-up.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("error while running Ostrafel: cannot open display\n", stderr);
    return 101;
  }
  trace_start("gtk-ready");
  // A window already open on this configuration is brought to the front instead.
  if (auto config = config_dir()) {
    if (!claim_instance(instance_id(std::string(app.identifier), *config))) return 0;
  }
  const TestHooks hooks = read_test_hooks();

  WebKitWebContext* web = webkit_web_context_new();
  register_app_scheme(web);
  WebKitWebView* view = nullptr;
  if (hooks.automation) allow_automation(web, &view);
  if (hooks.collect_garbage) load_test_extensions(web);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = make_window(app.window);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                      "is-controlled-by-automation", hooks.automation ? TRUE : FALSE, nullptr));
  trace_start("web-view-made");
  trace_start_of_view(web, window, view, content);
  paint_window_background(window, view, remembered_window_background());
  follow_page_background(window, view, content);
  serve_bridge(ctx, GTK_WINDOW(window), view, content);
  if (hooks.report_first_paint) add_first_paint_probe(content);
  const std::string page = app_page_address(app.window.page);
  follow_app_page(view, page);
  confine_navigation(view);
  follow_page_title(window, view);
  limit_context_menu(view);
  handle_downloads(web, view);
  flush_page_before_close(window, view);

  // The web view asks to be closed (an automation session that ends): the
  // window goes, and with it the program.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, page.c_str());
  gtk_widget_show_all(window);
  present_on_later_start(GTK_WINDOW(window));
  trace_start("window-shown");
  gtk_main();
  return 0;
}

}  // namespace ostrafel::platform
