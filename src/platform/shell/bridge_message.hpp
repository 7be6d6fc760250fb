#pragma once
// A first look at a message from the page, before it is decoded in full.

#include <string>
#include <string_view>

namespace ostrafel::platform {

// The text of the top-level "cmd" member of the JSON object `message` (the
// last one when the key repeats, as a full decode would see it), or "" when
// the message is not such an object. Builds no document tree, so a large
// message (a file being saved) costs one pass and no copy of its content.
std::string command_name_of(std::string_view message);

}  // namespace ostrafel::platform
