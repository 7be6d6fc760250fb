#pragma once
// The program's icon on its windows: the PNG files of the installed icon,
// built into the executable so that the window has it wherever it runs from.

#include <gtk/gtk.h>

#include <span>

namespace ostrafel::platform {

struct IconFile {
  int size;  // width and height in pixels
  std::span<const unsigned char> png;
};

// Every size of the icon, smallest first (generated at build time).
std::span<const IconFile> window_icon_files();

// Gives `window`, and every window made after it, the icon in all its sizes.
// A file that does not decode is reported on standard error and left out.
void set_window_icon(GtkWindow* window);

}  // namespace ostrafel::platform
