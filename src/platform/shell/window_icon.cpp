/*
 * Decodes the built-in PNG files one by one into a list of images and gives GTK that list, both as
 * the default for later windows and for the window at hand.
 */
#include "src/platform/shell/window_icon.hpp"

#include "src/platform/shell/glib_ptr.hpp"

#include <cstdio>

namespace ostrafel::platform {
namespace {

// A new reference to the decoded image, or null.
GdkPixbuf* decode(const IconFile& file) {
  const GObjectPtr<GdkPixbufLoader> loader = adopt_ref(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), file.png.data(), file.png.size(), &error);
  // Closed even after a failed write, as the loader demands before its last reference goes; the
  // null keeps the first error from being overwritten.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf) {
    std::fprintf(stderr, "ostrafel: the %dx%d window icon does not decode: %s\n", file.size, file.size,
                 error ? error->message : "no image");
  }
  if (error) g_error_free(error);
  // The loader owns the image and goes at return, so the caller gets a reference of its own.
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

}  // namespace

void set_window_icon(GtkWindow* window) {
  GList* icons = nullptr;
  for (const IconFile& file : window_icon_files()) {
    if (GdkPixbuf* pixbuf = decode(file)) icons = g_list_append(icons, pixbuf);
  }
  if (!icons) return;
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace ostrafel::platform
