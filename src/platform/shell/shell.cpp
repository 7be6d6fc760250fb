#include "src/platform/shell/shell.hpp"

#include <gtk/gtk.h>

#include <cstdio>

namespace ostrafel::platform {

int run_shell(app::CommandContext&) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running Ostrafel: cannot open display\n");
    return 101;
  }
  return 0;
}

}  // namespace ostrafel::platform
