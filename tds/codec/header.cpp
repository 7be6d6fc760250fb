#include "tds/codec/header.hpp"

#include <fmt/format.h>

namespace ostrafel::tds {

const char* packet_type_name(PacketType t) {
  switch (t) {
    case PacketType::SQLBatch: return "SQLBatch";
    case PacketType::PreTDSv7Login: return "PreTDSv7Login";
    case PacketType::Rpc: return "Rpc";
    case PacketType::TabularResult: return "TabularResult";
    case PacketType::AttentionSignal: return "AttentionSignal";
    case PacketType::BulkLoad: return "BulkLoad";
    case PacketType::Fat: return "Fat";
    case PacketType::TransactionManagerReq: return "TransactionManagerReq";
    case PacketType::TDSv7Login: return "TDSv7Login";
    case PacketType::Sspi: return "Sspi";
    case PacketType::PreLogin: return "PreLogin";
  }
  return "?";
}

namespace {
PacketHeader make(PacketType type, PacketStatus status, std::uint8_t id) {
  PacketHeader h;
  h.type = type;
  h.status = status;
  h.id = id;
  return h;
}

bool valid_type(std::uint8_t b) {
  switch (b) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:
    case 0x08: case 0x0E: case 0x10: case 0x11: case 0x12: return true;
    default: return false;
  }
}

bool valid_status(std::uint8_t b) { return b == 0x00 || b == 0x01 || b == 0x03 || b == 0x08 || b == 0x10; }
}  // namespace

PacketHeader prelogin_header(std::uint8_t id) { return make(PacketType::PreLogin, PacketStatus::EndOfMessage, id); }
PacketHeader login_header(std::uint8_t id) { return make(PacketType::TDSv7Login, PacketStatus::EndOfMessage, id); }
PacketHeader batch_header(std::uint8_t id) { return make(PacketType::SQLBatch, PacketStatus::NormalMessage, id); }
PacketHeader rpc_header(std::uint8_t id) { return make(PacketType::Rpc, PacketStatus::NormalMessage, id); }

std::expected<PacketHeader, TdsError> header_with_length(std::uint32_t length, std::uint8_t id) {
  if (length > 0xFFFF) {
    return std::unexpected(TdsError::protocol(fmt::format("header: packet length {} is above 65535", length)));
  }
  PacketHeader h;
  h.length = static_cast<std::uint16_t>(length);
  h.id = id;
  return h;
}

std::expected<void, TdsError> encode_packet_header(const PacketHeader& h, std::span<std::uint8_t> dst) {
  if (dst.size() < k_packet_header_size) {
    return std::unexpected(TdsError::io(IoErrorKind::InvalidInput, "Could not encode header."));
  }
  dst[0] = static_cast<std::uint8_t>(h.type);
  dst[1] = static_cast<std::uint8_t>(h.status);
  dst[2] = static_cast<std::uint8_t>(h.length >> 8);
  dst[3] = static_cast<std::uint8_t>(h.length & 0xFF);
  dst[4] = static_cast<std::uint8_t>(h.spid >> 8);
  dst[5] = static_cast<std::uint8_t>(h.spid & 0xFF);
  dst[6] = h.id;
  dst[7] = h.window;
  return {};
}

std::expected<PacketHeader, TdsError> decode_packet_header(std::span<const std::uint8_t> b) {
  if (!valid_type(b[0])) return std::unexpected(TdsError::protocol(fmt::format("header: invalid packet type: {}", b[0])));
  if (!valid_status(b[1])) return std::unexpected(TdsError::protocol("header: invalid packet status"));
  PacketHeader h;
  h.type = static_cast<PacketType>(b[0]);
  h.status = static_cast<PacketStatus>(b[1]);
  h.length = static_cast<std::uint16_t>((b[2] << 8) | b[3]);
  h.spid = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  h.id = b[6];
  h.window = b[7];
  return h;
}

}  // namespace ostrafel::tds
