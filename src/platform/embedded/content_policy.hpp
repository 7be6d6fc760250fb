#pragma once
// The content-security policy served with every answer of the app scheme,
// refusals included, and by the test host with its page files. The page reaches
// the outside world only through the bridge, so it may load nothing but its
// own files: its scripts and module worker, the style elements the editor
// injects, its icon font, a data: favicon and blob: objects for downloads.

#include <string_view>

namespace ostrafel::platform {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; "
    "script-src 'self'; "
    "worker-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "img-src 'self' data: blob:; "
    "connect-src 'self'; "
    "media-src 'none'; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'";

}  // namespace ostrafel::platform
