#pragma once
// The 8-byte TDS packet header: type, status, big-endian length (whole packet),
// big-endian SPID, packet id, window.

#include <cstdint>
#include <expected>
#include <span>

#include "tds/error.hpp"

namespace ostrafel::tds {

enum class PacketType : std::uint8_t {
  SQLBatch = 0x01,
  PreTDSv7Login = 0x02,
  Rpc = 0x03,
  TabularResult = 0x04,
  AttentionSignal = 0x06,
  BulkLoad = 0x07,
  Fat = 0x08,
  TransactionManagerReq = 0x0E,
  TDSv7Login = 0x10,
  Sspi = 0x11,
  PreLogin = 0x12,
};

enum class PacketStatus : std::uint8_t {
  NormalMessage = 0x00,
  EndOfMessage = 0x01,
  IgnoreEvent = 0x03,
  ResetConnection = 0x08,
  ResetConnectionSkipTran = 0x10,
};

const char* packet_type_name(PacketType t);

inline constexpr std::size_t k_packet_header_size = 8;

struct PacketHeader {
  PacketType type = PacketType::TabularResult;
  PacketStatus status = PacketStatus::NormalMessage;
  std::uint16_t length = 0;
  std::uint16_t spid = 0;
  std::uint8_t id = 0;
  std::uint8_t window = 0;

  friend bool operator==(const PacketHeader&, const PacketHeader&) = default;
};

PacketHeader prelogin_header(std::uint8_t id);
PacketHeader login_header(std::uint8_t id);
PacketHeader batch_header(std::uint8_t id);
PacketHeader rpc_header(std::uint8_t id);
// A header with the given total length (refused above 65535); the caller sets
// type and status.
std::expected<PacketHeader, TdsError> header_with_length(std::uint32_t length, std::uint8_t id);

// Writes the 8 header bytes; a destination shorter than 8 bytes is an error.
std::expected<void, TdsError> encode_packet_header(const PacketHeader& h, std::span<std::uint8_t> dst);
// Reads the first 8 bytes (callers supply at least 8).
std::expected<PacketHeader, TdsError> decode_packet_header(std::span<const std::uint8_t> bytes);

}  // namespace ostrafel::tds
