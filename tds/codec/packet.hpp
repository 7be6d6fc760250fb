#pragma once
// Whole TDS packets: framing of the transport's byte stream into packets,
// encoding one packet, and cutting one request message into packets of the
// negotiated size. Pure functions and buffers; the caller does the I/O.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "tds/codec/header.hpp"
#include "tds/error.hpp"

namespace ostrafel::tds {

inline constexpr std::uint32_t k_default_packet_size = 4096;
// The sizes a server may announce (smaller ones would make the sender loop on
// empty chunks, larger ones overflow the length field).
inline constexpr std::uint32_t k_min_packet_size = 512;
inline constexpr std::uint32_t k_max_packet_size = 32767;

// The announced packet size, or a Protocol error outside 512-32767.
std::expected<std::uint32_t, TdsError> check_packet_size(std::uint32_t size);

struct Packet {
  PacketHeader header;
  std::vector<std::uint8_t> payload;

  bool end_of_message() const { return header.status == PacketStatus::EndOfMessage; }
};

// Appends header + payload, the length field set to payload size + 8.
// A payload above 65527 bytes is refused.
std::expected<void, TdsError> encode_packet(PacketHeader header, std::span<const std::uint8_t> payload,
                                            std::vector<std::uint8_t>& out);

// One request message as the packets that carry it, in order: chunks of at
// most packet_size - 8 bytes, all with the header's type and id, the last with
// status EndOfMessage. An empty payload gives no packet. packet_size must be
// a size check_packet_size accepts (or the initial 4096).
std::expected<std::vector<std::vector<std::uint8_t>>, TdsError> encode_message(
    PacketHeader header, std::span<const std::uint8_t> payload, std::uint32_t packet_size);

// The packet id counter of a connection: 0 first, wrapping after 255.
struct PacketIdCounter {
  std::uint8_t next = 0;
  std::uint8_t take() { return next++; }
};

// Turns the bytes read from the transport (TCP or TLS) into whole packets.
//
//   framer.feed(bytes_from_socket);
//   while (auto p = framer.decode()) { if (!*p) break;  /* need more */  use(**p); }
//
// decode() answers a packet, "need more" (nullopt) or an error; at the end of
// the transport call decode_eof(), which answers a last whole packet, a clean
// end (nullopt) or the Io error "bytes remaining on stream".
class PacketFramer {
 public:
  PacketFramer() { buf_.reserve(8192); }

  void feed(std::span<const std::uint8_t> bytes);
  // For reading straight into the buffer: prepare(n) gives room for n bytes,
  // commit(k) keeps the first k of them.
  std::span<std::uint8_t> prepare(std::size_t n);
  void commit(std::size_t n);

  std::expected<std::optional<Packet>, TdsError> decode();
  std::expected<std::optional<Packet>, TdsError> decode_eof();

  std::size_t buffered() const { return buf_.size() - pos_; }
  void clear() {
    buf_.clear();
    pos_ = 0;
  }

 private:
  void compact();
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t committed_end_ = 0;
};

}  // namespace ostrafel::tds
