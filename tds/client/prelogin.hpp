#pragma once
// PRELOGIN: the first message of a connection, in both directions, and the
// choice of encryption that follows from the two encryption levels.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tds/client/config.hpp"
#include "tds/error.hpp"

namespace ostrafel::tds {

struct PreloginTraceId {
  std::array<std::uint8_t, 16> activity_id{};  // in GUID display order
  std::uint32_t sequence = 0;
  friend bool operator==(const PreloginTraceId&, const PreloginTraceId&) = default;
};

struct PreloginMessage {
  std::uint32_t version = 0;
  std::uint16_t subbuild = 0;
  EncryptionLevel encryption = EncryptionLevel::NotSupported;
  std::optional<std::string> instance_name;
  std::uint32_t thread_id = 0;
  bool mars = false;
  std::optional<PreloginTraceId> trace_id;
  bool fed_auth_required = false;
  std::optional<std::array<std::uint8_t, 32>> nonce;
};

// The client library's version "0.12.3" as a number: part i in bits 8i..8i+7.
std::uint64_t client_version();

// The client's defaults: version from client_version(), encryption
// NotSupported, everything else empty.
PreloginMessage new_prelogin_message();

// VERSION, ENCRYPTION, THREADID, MARS and (only when fed_auth_required)
// FEDAUTHREQUIRED; never the instance name, trace id or nonce.
void encode_prelogin(const PreloginMessage& m, std::vector<std::uint8_t>& out);

// The server's answer. A truncated one is the Io error "failed to fill whole
// buffer" (UnexpectedEof).
std::expected<PreloginMessage, TdsError> decode_prelogin(std::span<const std::uint8_t> payload);

// The level the connection runs at, from the server's answer and the
// configured level; client On against a server without encryption is the
// Protocol error "Server does not allow the requested encryption level.".
std::expected<EncryptionLevel, TdsError> negotiate_encryption(const PreloginMessage& server, EncryptionLevel client);

}  // namespace ostrafel::tds
