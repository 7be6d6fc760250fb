#include "tds/codec/packet.hpp"

#include <cstring>
#include <fmt/format.h>

namespace ostrafel::tds {

std::expected<std::uint32_t, TdsError> check_packet_size(std::uint32_t size) {
  if (size < k_min_packet_size || size > k_max_packet_size) {
    return std::unexpected(
        TdsError::protocol(fmt::format("packet size {} is outside {}-{}", size, k_min_packet_size, k_max_packet_size)));
  }
  return size;
}

std::expected<void, TdsError> encode_packet(PacketHeader header, std::span<const std::uint8_t> payload,
                                            std::vector<std::uint8_t>& out) {
  if (payload.size() > 0xFFFF - k_packet_header_size) {
    return std::unexpected(TdsError::protocol(fmt::format("packet payload of {} bytes is too long", payload.size())));
  }
  header.length = static_cast<std::uint16_t>(payload.size() + k_packet_header_size);
  std::size_t at = out.size();
  out.resize(at + k_packet_header_size);
  (void)encode_packet_header(header, std::span<std::uint8_t>(out.data() + at, k_packet_header_size));
  out.insert(out.end(), payload.begin(), payload.end());
  return {};
}

std::expected<std::vector<std::vector<std::uint8_t>>, TdsError> encode_message(
    PacketHeader header, std::span<const std::uint8_t> payload, std::uint32_t packet_size) {
  if (packet_size <= k_packet_header_size || packet_size > 0xFFFF) {
    return std::unexpected(TdsError::protocol(fmt::format("cannot send with packet size {}", packet_size)));
  }
  const std::size_t max_payload = packet_size - k_packet_header_size;
  std::vector<std::vector<std::uint8_t>> packets;
  packets.reserve((payload.size() + max_payload - 1) / max_payload);
  std::size_t at = 0;
  while (at < payload.size()) {
    std::size_t n = std::min(max_payload, payload.size() - at);
    header.status = at + n == payload.size() ? PacketStatus::EndOfMessage : PacketStatus::NormalMessage;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(n + k_packet_header_size);
    if (auto r = encode_packet(header, payload.subspan(at, n), bytes); !r) return std::unexpected(r.error());
    packets.push_back(std::move(bytes));
    at += n;
  }
  return packets;
}

void PacketFramer::compact() {
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
}

void PacketFramer::feed(std::span<const std::uint8_t> bytes) {
  compact();
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::span<std::uint8_t> PacketFramer::prepare(std::size_t n) {
  compact();
  committed_end_ = buf_.size();
  buf_.resize(committed_end_ + n);
  return {buf_.data() + committed_end_, n};
}

void PacketFramer::commit(std::size_t n) { buf_.resize(committed_end_ + n); }

std::expected<std::optional<Packet>, TdsError> PacketFramer::decode() {
  const std::size_t have = buffered();
  if (have < k_packet_header_size) {
    if (buf_.capacity() - pos_ < k_packet_header_size) buf_.reserve(pos_ + k_packet_header_size);
    return std::optional<Packet>{};
  }
  auto header = decode_packet_header(std::span<const std::uint8_t>(buf_.data() + pos_, k_packet_header_size));
  if (!header) return std::unexpected(header.error());
  if (have < header->length) {
    // Room for the whole announced packet at once (at most 65535 bytes).
    if (buf_.capacity() - buf_.size() < header->length - have) buf_.reserve(buf_.size() + header->length - have);
    return std::optional<Packet>{};
  }
  pos_ += k_packet_header_size;
  if (header->length < k_packet_header_size) return std::unexpected(TdsError::protocol("Invalid packet length"));
  Packet p;
  p.header = *header;
  const std::size_t n = header->length - k_packet_header_size;
  p.payload.assign(buf_.begin() + static_cast<std::ptrdiff_t>(pos_),
                   buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
  return std::optional<Packet>{std::move(p)};
}

std::expected<std::optional<Packet>, TdsError> PacketFramer::decode_eof() {
  auto r = decode();
  if (!r || *r) return r;
  if (buffered() != 0) return std::unexpected(TdsError::io(IoErrorKind::Other, "bytes remaining on stream"));
  return std::optional<Packet>{};
}

}  // namespace ostrafel::tds
