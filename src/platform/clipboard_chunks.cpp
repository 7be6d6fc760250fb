#include "src/platform/clipboard_chunks.hpp"

#include "src/util/utf.hpp"

#include <utility>

namespace ostrafel::platform {

std::expected<void, std::string> ClipboardChunks::add(std::string_view copy, std::size_t index, std::string bytes) {
  if (copy.empty()) return std::unexpected(std::string("a clipboard piece needs the name of its copy"));
  if (index >= kMaxPieces) return std::unexpected(std::string("the clipboard text has too many pieces"));
  if (bytes.size() > kMaxPieceBytes) return std::unexpected(std::string("a clipboard piece is too large"));
  if (copy != copy_) {
    copy_ = std::string(copy);
    pieces_.clear();
  }
  if (index >= pieces_.size()) pieces_.resize(index + 1);
  pieces_[index] = std::move(bytes);
  return {};
}

std::expected<std::string, std::string> ClipboardChunks::take(std::string_view copy, std::size_t count) {
  const bool ours = !copy.empty() && copy == copy_;
  auto pieces = std::exchange(pieces_, {});
  copy_.clear();
  if (count == 0) return std::string();
  if (!ours || pieces.size() != count) return std::unexpected(std::string("the clipboard text arrived incomplete"));
  std::size_t size = 0;
  for (const auto& piece : pieces) {
    if (!piece) return std::unexpected(std::string("the clipboard text arrived incomplete"));
    size += piece->size();
  }
  std::string text;
  text.reserve(size);
  for (const auto& piece : pieces) text += *piece;
  if (!util::is_valid_utf8(text)) return std::unexpected(std::string("the clipboard text is not UTF-8"));
  return text;
}

}  // namespace ostrafel::platform
