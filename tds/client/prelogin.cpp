#include "tds/client/prelogin.hpp"

#include <fmt/format.h>

#include "tds/codec/utf16.hpp"

namespace ostrafel::tds {
namespace {

enum PreloginToken : std::uint8_t {
  Version = 0x00,
  Encryption = 0x01,
  InstOpt = 0x02,
  ThreadId = 0x03,
  Mars = 0x04,
  TraceId = 0x05,
  FedAuthRequired = 0x06,
  NonceOpt = 0x07,
  Terminator = 0xFF,
};

constexpr const char* k_client_version_text = "0.12.3";

TdsError truncated() { return TdsError::io(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

void put_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

std::uint64_t client_version() {
  std::uint64_t value = 0;
  std::string_view text = k_client_version_text;
  for (unsigned part = 0; part < 6 && !text.empty(); ++part) {
    const std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    std::uint64_t n = 0;
    bool ok = !piece.empty();
    for (char c : piece) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (ok) value |= (n & 0xFF) << (8 * part);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return value;
}

PreloginMessage new_prelogin_message() {
  PreloginMessage m;
  const std::uint64_t v = client_version();
  m.version = static_cast<std::uint32_t>(v);
  m.subbuild = static_cast<std::uint16_t>(v >> 32);
  return m;
}

void encode_prelogin(const PreloginMessage& m, std::vector<std::uint8_t>& out) {
  struct Option {
    std::uint8_t token;
    std::uint16_t length;
  };
  std::vector<Option> options = {{Version, 6}, {Encryption, 1}, {ThreadId, 4}, {Mars, 1}};
  if (m.fed_auth_required) options.push_back({FedAuthRequired, 1});

  std::uint16_t offset = static_cast<std::uint16_t>(options.size() * 5 + 1);
  for (const Option& o : options) {
    out.push_back(o.token);
    put_be16(out, offset);
    put_be16(out, o.length);
    offset = static_cast<std::uint16_t>(offset + o.length);
  }
  out.push_back(Terminator);
  put_be32(out, m.version);
  put_be16(out, m.subbuild);
  out.push_back(static_cast<std::uint8_t>(m.encryption));
  put_be32(out, m.thread_id);
  out.push_back(m.mars ? 1 : 0);
  if (m.fed_auth_required) out.push_back(1);
}

std::expected<PreloginMessage, TdsError> decode_prelogin(std::span<const std::uint8_t> payload) {
  PreloginMessage m = new_prelogin_message();
  const std::size_t n = payload.size();
  const std::uint8_t* p = payload.data();
  std::size_t at = 0;
  for (;;) {
    if (at >= n) return std::unexpected(truncated());
    const std::uint8_t token = p[at];
    if (token == Terminator) return m;
    if (n - at < 5) return std::unexpected(truncated());
    if (token > NonceOpt) return std::unexpected(TdsError::protocol(fmt::format("unsupported prelogin token: {}", token)));
    const std::size_t offset = be16(p + at + 1);
    const std::size_t length = be16(p + at + 3);
    auto need = [&](std::size_t bytes) { return offset <= n && n - offset >= bytes; };
    switch (token) {
      case Version:
        if (!need(6)) return std::unexpected(truncated());
        m.version = be32(p + offset);
        m.subbuild = be16(p + offset + 4);
        break;
      case Encryption: {
        if (!need(1)) return std::unexpected(truncated());
        const std::uint8_t level = p[offset];
        if (level > 3) return std::unexpected(TdsError::protocol(fmt::format("invalid encryption value: {}", level)));
        m.encryption = static_cast<EncryptionLevel>(level);
        break;
      }
      case InstOpt: {
        std::size_t end = offset;
        while (end < n && p[end] != 0) ++end;
        if (end >= n) return std::unexpected(truncated());
        if (end > offset) {
          // Taken as UTF-8; each ill-formed sequence becomes U+FFFD.
          std::string_view raw(reinterpret_cast<const char*>(p + offset), end - offset);
          std::string name;
          for (std::size_t i = 0; i < raw.size();) {
            const std::size_t before = i;
            const std::int32_t cp = next_utf8_scalar(raw, i);
            if (cp < 0) {
              append_utf8(name, 0xFFFD);
              i = before + 1;
            } else {
              append_utf8(name, static_cast<std::uint32_t>(cp));
            }
          }
          m.instance_name = std::move(name);
        }
        break;
      }
      case ThreadId:
        if (length == 0) {
          m.thread_id = 0;
        } else if (length == 4) {
          if (!need(4)) return std::unexpected(truncated());
          m.thread_id = be32(p + offset);
        } else {
          return std::unexpected(TdsError::protocol(fmt::format("invalid THREADID length: {}", length)));
        }
        break;
      case Mars:
        if (!need(1)) return std::unexpected(truncated());
        m.mars = p[offset] != 0;
        break;
      case TraceId: {
        if (!need(20)) return std::unexpected(truncated());
        PreloginTraceId t;
        static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int i = 0; i < 16; ++i) t.activity_id[static_cast<std::size_t>(i)] = p[offset + static_cast<std::size_t>(order[i])];
        const std::uint8_t* s = p + offset + 16;
        t.sequence = static_cast<std::uint32_t>(s[0]) | static_cast<std::uint32_t>(s[1]) << 8 |
                     static_cast<std::uint32_t>(s[2]) << 16 | static_cast<std::uint32_t>(s[3]) << 24;
        m.trace_id = t;
        break;
      }
      case FedAuthRequired:
        if (!need(1)) return std::unexpected(truncated());
        m.fed_auth_required = p[offset] != 0;
        break;
      case NonceOpt: {
        if (!need(32)) return std::unexpected(truncated());
        std::array<std::uint8_t, 32> nonce;
        std::copy(p + offset, p + offset + 32, nonce.begin());
        m.nonce = nonce;
        break;
      }
      default: break;
    }
    at += 5;
  }
}

std::expected<EncryptionLevel, TdsError> negotiate_encryption(const PreloginMessage& server, EncryptionLevel client) {
  const EncryptionLevel s = server.encryption;
  switch (client) {
    case EncryptionLevel::Required: return EncryptionLevel::On;
    case EncryptionLevel::On:
      if (s == EncryptionLevel::On || s == EncryptionLevel::Required) return EncryptionLevel::On;
      return std::unexpected(TdsError::protocol("Server does not allow the requested encryption level."));
    case EncryptionLevel::Off: return s == EncryptionLevel::Off ? EncryptionLevel::Off : EncryptionLevel::On;
    case EncryptionLevel::NotSupported:
      return s == EncryptionLevel::NotSupported ? EncryptionLevel::NotSupported : EncryptionLevel::On;
  }
  return EncryptionLevel::On;
}

}  // namespace ostrafel::tds
