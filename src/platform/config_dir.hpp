#pragma once
// The per-user folder that holds the store files:
// $XDG_CONFIG_HOME/ostrafel, or ~/.config/ostrafel when that variable is unset,
// empty or not an absolute path.

#include <expected>
#include <string>

namespace ostrafel::platform {

// The folder's path, created (with any missing parents, each 0700) when it is
// not there, and closed to others (0700) when it is ours and open to them.
// Looked up afresh on every call. Failures: "could not locate OS
// config directory" (no home folder either), "could not create config dir: {}".
std::expected<std::string, std::string> config_dir();

}  // namespace ostrafel::platform
