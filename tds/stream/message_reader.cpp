#include "tds/stream/message_reader.hpp"

namespace ostrafel::tds {

void MessageReader::feed(std::span<const std::uint8_t> payload, bool end_of_message) {
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ >= 65536 || pos_ >= buf_.size() / 2) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buf_.insert(buf_.end(), payload.begin(), payload.end());
  end_of_message_ = end_of_message;
}

}  // namespace ostrafel::tds
