#pragma once
// A clipboard text that the page hands to the shell in numbered pieces of
// UTF-8 bytes: large texts cross from the page in pieces, which the web
// view passes on far faster than one message of many megabytes. Pieces may
// arrive in any order. One copy at a time: a piece of another copy starts
// that copy afresh, and taking a copy's text forgets it.

#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::platform {

class ClipboardChunks {
 public:
  // A whole text stays below 2 GiB, the most the toolkit's clipboard takes.
  static constexpr std::size_t kMaxPieces = 2047;
  static constexpr std::size_t kMaxPieceBytes = 1 << 20;
  static_assert(kMaxPieces * kMaxPieceBytes <= static_cast<std::size_t>(std::numeric_limits<int>::max()));

  // Keeps piece `index` of the copy named `copy`.
  std::expected<void, std::string> add(std::string_view copy, std::size_t index, std::string bytes);

  // The whole text of `copy`, made of exactly `count` pieces; refused when
  // a piece is missing or the text is not UTF-8. Forgets the copy.
  std::expected<std::string, std::string> take(std::string_view copy, std::size_t count);

 private:
  std::string copy_;
  std::vector<std::optional<std::string>> pieces_;
};

}  // namespace ostrafel::platform
