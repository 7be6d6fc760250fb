#pragma once
// Opens a URL in the user's default browser through xdg-open, without a shell
// and without waiting for the browser.

#include <expected>
#include <string>

namespace ostrafel::platform {

// Starts `program` (searched on PATH) with the URL as its one argument: no
// command interpreter reads it, standard input, output and error go to
// /dev/null and no other descriptor of this process is inherited. The child
// is reaped on a thread of its own. The failure is the system's error text.
std::expected<void, std::string> launch_browser(const std::string& url, const std::string& program = "xdg-open");

}  // namespace ostrafel::platform
