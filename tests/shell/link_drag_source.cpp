// A small GTK window that offers one link for dragging, as a browser's page
// offers a link: the window tests press the pointer on it and let go over
// the program's window.
//   link_drag_source URL X Y
// The window sits at (X, Y) on the screen. It prints "ready" once shown,
// "began" when a drag starts, "over 0x<xid>" for each X window the drag
// enters, and at its end "accepted" or "refused", then quits.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_url;
bool g_refused = false;
unsigned long g_over = 0;

void say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  if (info == 0) {
    gchar* uris[] = {g_url.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else if (info == 1) {
    const std::string netscape = g_url + "\n" + g_url;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(netscape.data()), static_cast<gint>(netscape.size()));
  } else {
    gtk_selection_data_set_text(data, g_url.c_str(), -1);
  }
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  g_refused = true;
  return TRUE;  // no animation back to the source
}

// The source learns of the windows it passes only by asking.
gboolean watch_destination(gpointer data) {
  GdkWindow* dest = gdk_drag_context_get_dest_window(static_cast<GdkDragContext*>(data));
  const unsigned long xid = dest ? GDK_WINDOW_XID(dest) : 0;
  if (xid != 0 && xid != g_over) {
    g_over = xid;
    std::printf("over 0x%lx\n", xid);
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

void on_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  say("began");
  g_timeout_add(10, watch_destination, context);
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  say(g_refused ? "refused" : "accepted");
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: link_drag_source URL X Y\n", stderr);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  g_url = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "link drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 80);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("a link"));
  gtk_container_add(GTK_CONTAINER(window), box);
  static GtkTargetEntry targets[] = {
      {const_cast<gchar*>("text/uri-list"), 0, 0},
      {const_cast<gchar*>("_NETSCAPE_URL"), 0, 1},
      {const_cast<gchar*>("text/plain"), 0, 2},
  };
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 3,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), nullptr);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     say("ready");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
