#pragma once
// The desktop shell: the window "main", its web view on the embedded page, the
// bridge to the command dispatcher, file dialogs and downloads.

#include "src/app/command.hpp"
#include "src/platform/shell/app_context.hpp"

namespace ostrafel::platform {

// Builds the window from `app` and runs the event loop on the calling (main)
// thread until the window closes. Returns the process exit status; when no
// display can be opened it writes "error while running Ostrafel: {}" to
// stderr and returns 101.
int run_shell(app::CommandContext& ctx, const AppContext& app);

}  // namespace ostrafel::platform
