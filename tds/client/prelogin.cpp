/*
 * Writes the client's PRELOGIN, reads the server's, and picks the encryption level from the two. A
 * message is a table of five-byte entries (token, offset, length) closed by a one-byte terminator,
 * with the values behind it. The encoder lays out table and values in the same order, while the
 * decoder walks the table and fetches each value by its offset. Both sides of the exchange start
 * from new_prelogin_message, so an option the server leaves out keeps the client's default.
 */
#include "tds/client/prelogin.hpp"

#include <fmt/format.h>

#include "tds/codec/column_data.hpp"
#include "tds/codec/utf16.hpp"

namespace ostrafel::tds {
namespace {

// decode_prelogin refuses tokens above NonceOpt, so NonceOpt has to stay the highest value below
// Terminator, or that test must change too.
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

// Reads four bytes unchecked; callers make sure they are there. The same goes for be16 with two.
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

std::uint64_t client_version() {
  std::uint64_t value = 0;
  std::string_view text = k_client_version_text;
  // Six parts of one byte each fill the 32-bit version and the 16-bit subbuild. "0.12.3" gives
  // 0x030C00: 0 in the lowest byte, 12 in the next, 3 in the third.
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
    // A part that is no number leaves its byte at zero but still uses up its place, so later parts
    // do not move. Only the low 8 bits are kept: 300 would become 44.
    if (ok) value |= (n & 0xFF) << (8 * part);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return value;
}

PreloginMessage new_prelogin_message() {
  PreloginMessage m;
  const std::uint64_t v = client_version();
  // The low four parts go into version and the next two into subbuild, which is 0 for a three-part
  // version.
  m.version = static_cast<std::uint32_t>(v);
  m.subbuild = static_cast<std::uint16_t>(v >> 32);
  return m;
}

void encode_prelogin(const PreloginMessage& m, std::vector<std::uint8_t>& out) {
  struct Option {
    std::uint8_t token;
    std::uint16_t length;
  };
  // The values below are written in exactly this order and with these lengths; an option added
  // here needs its value at the same place there, or the offsets point at the wrong bytes.
  std::vector<Option> options = {{Version, 6}, {Encryption, 1}, {ThreadId, 4}, {Mars, 1}};
  if (m.fed_auth_required) options.push_back({FedAuthRequired, 1});

  // Values begin after the table and its terminator: 4 * 5 + 1 = 21 for VERSION, then 27, 28 and
  // 32 for the others. With FEDAUTHREQUIRED the table is longer and they begin at 26.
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

namespace {

// The instance name: the bytes up to its NUL, taken as UTF-8 (each ill-formed
// sequence becomes U+FFFD); an empty name is left out.
std::expected<void, TdsError> read_instance_name(std::span<const std::uint8_t> payload, std::size_t offset,
                                                 PreloginMessage& m) {
  std::size_t end = offset;
  while (end < payload.size() && payload[end] != 0) ++end;
  // No NUL before the end counts as truncated. An offset past the payload ends here too, since the
  // loop does not run, so the subspan below stays in range.
  if (end >= payload.size()) return std::unexpected(truncated());
  if (end > offset) {
    std::string name;
    utf8_lossy(payload.subspan(offset, end - offset), name);
    m.instance_name = std::move(name);
  }
  return {};
}

// An activity id (a GUID in wire order), then a little-endian sequence number.
PreloginTraceId trace_id_at(const std::uint8_t* p) {
  // Needs 20 readable bytes, 16 for the id and 4 for the number; read_option checks this first.
  PreloginTraceId t;
  t.activity_id = uuid_from_wire(p).bytes;
  const std::uint8_t* s = p + 16;
  t.sequence = static_cast<std::uint32_t>(s[0]) | static_cast<std::uint32_t>(s[1]) << 8 |
               static_cast<std::uint32_t>(s[2]) << 16 | static_cast<std::uint32_t>(s[3]) << 24;
  return t;
}

// The value of one option, `length` bytes at `offset` of the payload, into m.
std::expected<void, TdsError> read_option(std::uint8_t token, std::span<const std::uint8_t> payload, std::size_t offset,
                                          std::size_t length, PreloginMessage& m) {
  // subspan must not be called with an offset past the end, so such an offset gets an empty span.
  // An offset equal to the size is accepted, with no bytes to read.
  const bool inside = offset <= payload.size();
  const std::span<const std::uint8_t> value = inside ? payload.subspan(offset) : std::span<const std::uint8_t>{};
  const std::uint8_t* at = value.data();
  // Measures what is left of the payload from the offset, not the length in the table; that length
  // matters only for THREADID. The pointer may be read only after this has returned true.
  auto need = [&](std::size_t bytes) { return inside && value.size() >= bytes; };
  switch (token) {
    case Version:
      if (!need(6)) return std::unexpected(truncated());
      m.version = be32(at);
      m.subbuild = be16(at + 4);
      return {};
    case Encryption: {
      if (!need(1)) return std::unexpected(truncated());
      const std::uint8_t level = at[0];
      // Checked before the cast, so the enum holds one of its four named values.
      if (level > 3) return std::unexpected(TdsError::protocol(fmt::format("invalid encryption value: {}", level)));
      m.encryption = static_cast<EncryptionLevel>(level);
      return {};
    }
    case InstOpt: return read_instance_name(payload, offset, m);
    case ThreadId:
      // An empty THREADID is valid and reads nothing, so its offset is not checked.
      if (length == 0) {
        m.thread_id = 0;
      } else if (length == 4) {
        if (!need(4)) return std::unexpected(truncated());
        m.thread_id = be32(at);
      } else {
        return std::unexpected(TdsError::protocol(fmt::format("invalid THREADID length: {}", length)));
      }
      return {};
    case Mars:
      if (!need(1)) return std::unexpected(truncated());
      m.mars = at[0] != 0;
      return {};
    case TraceId:
      if (!need(20)) return std::unexpected(truncated());
      m.trace_id = trace_id_at(at);
      return {};
    case FedAuthRequired:
      if (!need(1)) return std::unexpected(truncated());
      m.fed_auth_required = at[0] != 0;
      return {};
    case NonceOpt: {
      if (!need(32)) return std::unexpected(truncated());
      std::array<std::uint8_t, 32> nonce;
      std::copy(at, at + 32, nonce.begin());
      m.nonce = nonce;
      return {};
    }
    default: return {};
  }
}

}  // namespace

std::expected<PreloginMessage, TdsError> decode_prelogin(std::span<const std::uint8_t> payload) {
  // Options are stored as they are met, so a repeated one overwrites the earlier value. Without an
  // ENCRYPTION option the level stays NotSupported.
  PreloginMessage m = new_prelogin_message();
  const std::size_t n = payload.size();
  const std::uint8_t* p = payload.data();
  for (std::size_t at = 0;; at += 5) {
    // A table without a terminator ends here, and so does an empty payload. This is how login()
    // learns of an answer that was cut off.
    if (at >= n) return std::unexpected(truncated());
    const std::uint8_t token = p[at];
    // Must come before the five-byte test, because the terminator is a single byte and may be the
    // last one in the payload.
    if (token == Terminator) return m;
    if (n - at < 5) return std::unexpected(truncated());
    if (token > NonceOpt) return std::unexpected(TdsError::protocol(fmt::format("unsupported prelogin token: {}", token)));
    if (auto read = read_option(token, payload, be16(p + at + 1), be16(p + at + 3), m); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
}

// The result is On, Off or NotSupported, never Required. Off (TLS for the login only) and
// NotSupported (no TLS) each need both sides to name that same level; any other pair gives On or
// the error.
std::expected<EncryptionLevel, TdsError> negotiate_encryption(const PreloginMessage& server, EncryptionLevel client) {
  const EncryptionLevel s = server.encryption;
  switch (client) {
    // The server's level is not consulted: login() goes on to start TLS whatever the answer said.
    case EncryptionLevel::Required: return EncryptionLevel::On;
    case EncryptionLevel::On:
      // A server level of Off is refused just like NotSupported, since it would not cover the
      // whole connection.
      if (s == EncryptionLevel::On || s == EncryptionLevel::Required) return EncryptionLevel::On;
      return std::unexpected(TdsError::protocol("Server does not allow the requested encryption level."));
    case EncryptionLevel::Off: return s == EncryptionLevel::Off ? EncryptionLevel::Off : EncryptionLevel::On;
    case EncryptionLevel::NotSupported:
      return s == EncryptionLevel::NotSupported ? EncryptionLevel::NotSupported : EncryptionLevel::On;
  }
  // Reached only if client holds a value outside the enum; it then falls to full encryption.
  return EncryptionLevel::On;
}

}  // namespace ostrafel::tds
