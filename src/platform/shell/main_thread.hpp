#pragma once
// Hands work to the GTK main thread, which owns every GTK and WebKit object.

#include <functional>

namespace ostrafel::platform {

// Runs `fn` on the main thread: at once when called there while the main loop
// runs it, otherwise from the main loop soon after.
void run_on_main_thread(std::move_only_function<void()> fn);

}  // namespace ostrafel::platform
