// Start-up: the run time and the shared state, the packaged context, then the
// window and its event loop on the main thread.

#include "src/app/app_state.hpp"
#include "src/app/command.hpp"
#include "src/platform/client_environment.hpp"
#include "src/platform/embedded/embedded_files.hpp"
#include "src/platform/shell/app_context.hpp"
#include "src/platform/shell/shell.hpp"
#include "src/platform/shell/start_trace.hpp"
#include "src/util/runtime.hpp"

#include <cstdio>
#include <cstdlib>

// Arguments on the command line are ignored.
int main() {
  ostrafel::platform::trace_start("main-entry");
  ostrafel::platform::settle_client_environment();
  ostrafel::util::Runtime runtime;
  ostrafel::app::AppState state;
  ostrafel::app::CommandContext ctx{state, runtime};
  ostrafel::platform::trace_start("runtime-and-state-ready");

  auto context = ostrafel::platform::build_app_context_on_thread(ostrafel::platform::embedded_files());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  const int status = ostrafel::platform::run_shell(ctx, *context);
  std::fflush(stdout);
  std::fflush(stderr);
  // Open connections, pools and tokens end with the process.
  std::_Exit(status);
}
