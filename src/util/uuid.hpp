#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace ostrafel::util {

// Fills `out` from the kernel's random source; false only if it fails.
bool secure_random(std::span<std::uint8_t> out);

// A random version-4 UUID as lower-case hyphenated text.
std::string new_uuid_v4();

}  // namespace ostrafel::util
