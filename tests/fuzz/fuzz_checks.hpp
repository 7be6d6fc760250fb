#pragma once
// What the fuzz targets share: aborting, which libFuzzer reports, when a
// property does not hold, and the input read as a few choices and a rest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace ostrafel::fuzz {

inline void require(bool ok) {
  if (!ok) std::abort();
}

// Takes choices off the front of an input; past its end every choice is 0.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // One of `count` choices.
  std::size_t pick(std::size_t count) { return byte() % count; }
  // The next `n` bytes (fewer at the end).
  std::string_view take(std::size_t n) {
    const std::string_view piece = rest_.substr(0, n);
    rest_.remove_prefix(piece.size());
    return piece;
  }
  std::string_view rest() const { return rest_; }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace ostrafel::fuzz
