// Start-up: the run time, the shared state, then the window and its event loop.

#include "src/app/app_state.hpp"
#include "src/app/command.hpp"
#include "src/platform/shell/shell.hpp"
#include "src/util/runtime.hpp"

#include <cstdio>

int main() {
  ostrafel::util::Runtime runtime;
  ostrafel::app::AppState state;
  ostrafel::app::CommandContext ctx{state, runtime};
  const int status = ostrafel::platform::run_shell(ctx);
  std::fflush(stderr);
  // Open connections, pools and tokens end with the process.
  std::_Exit(status);
}
