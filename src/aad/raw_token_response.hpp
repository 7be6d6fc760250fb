#pragma once
// The token endpoint's JSON reply as read, before any interpretation: five
// optional members, from an object or a five-element array. The reader is
// strict: a repeated member, a value of the wrong kind or trailing text is
// refused with a message and its position ("... at line 1 column 7").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::aad {

struct RawTokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// Reads the whole reply text in one forward pass without building a tree.
// Members other than the five are skipped whatever their nesting depth.
std::expected<RawTokenResponse, std::string> read_raw_token_response(std::string_view text);

}  // namespace ostrafel::aad
