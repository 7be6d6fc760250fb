#pragma once
// Byte builders for TDS response fixtures and a driver that feeds a payload
// to the token or query stream in packets cut at chosen offsets.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tests/support/hex.hpp"
#include "tds/codec/token.hpp"
#include "tds/stream/query.hpp"
#include "tds/stream/token.hpp"

namespace tds_test {

using Bytes = std::vector<std::uint8_t>;
using namespace ostrafel::tds;

using ostrafel::testing::hex;

struct B {
  Bytes b;
  B& u8(std::uint8_t v) { b.push_back(v); return *this; }
  B& u16(std::uint16_t v) { return le(v, 2); }
  B& u32(std::uint32_t v) { return le(v, 4); }
  B& u64(std::uint64_t v) { return le(v, 8); }
  B& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  B& raw(const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); return *this; }
  B& raw(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  // ASCII texts as UTF-16LE.
  B& utf16(std::string_view s) {
    for (char c : s) { b.push_back(static_cast<std::uint8_t>(c)); b.push_back(0); }
    return *this;
  }
  B& b_varchar(std::string_view s) { u8(static_cast<std::uint8_t>(s.size())); return utf16(s); }
  B& us_varchar(std::string_view s) { u16(static_cast<std::uint16_t>(s.size())); return utf16(s); }
  operator Bytes() const { return b; }
};

inline const Bytes k_latin1 = {0x09, 0x04, 0xD0, 0x00, 0x34};

inline Bytes done_token(std::uint8_t kind, std::uint16_t status, std::uint16_t cmd, std::uint64_t count) {
  return B().u8(kind).u16(status).u16(cmd).u64(count);
}
inline Bytes message_token(std::uint8_t kind, std::uint32_t code, std::string_view text, std::string_view server = "srv",
                           std::string_view proc = "", std::uint32_t line = 1, std::uint8_t state = 1, std::uint8_t cls = 16) {
  Bytes body = B().u32(code).u8(state).u8(cls).us_varchar(text).b_varchar(server).b_varchar(proc).u32(line);
  return B().u8(kind).u16(static_cast<std::uint16_t>(body.size())).raw(body);
}
inline Bytes envchange_token(const Bytes& value) {
  return B().u8(0xE3).u16(static_cast<std::uint16_t>(value.size())).raw(value);
}
struct ColSpec {
  Bytes type_info;  // everything after the flags, before the name
  std::string name;
  std::uint16_t flags = 1;
};
inline Bytes colmetadata(const std::vector<ColSpec>& cols) {
  B out;
  out.u8(0x81).u16(static_cast<std::uint16_t>(cols.size()));
  for (const auto& c : cols) out.u32(0).u16(c.flags).raw(c.type_info).b_varchar(c.name);
  return out;
}
inline Bytes plp(const Bytes& data, const std::vector<std::size_t>& chunks, bool known_length) {
  B out;
  out.u64(known_length ? data.size() : 0xFFFFFFFFFFFFFFFEULL);
  std::size_t at = 0;
  for (std::size_t n : chunks) {
    out.u32(static_cast<std::uint32_t>(n));
    out.raw(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n)));
    at += n;
  }
  return out.u32(0);
}

// A response with one column of every kind, a row of values and an NBCROW of
// NULLs (column_values_test.cpp).
Bytes all_types_response();

std::string render(const ReceivedToken& t);
std::string render(const QueryItem& item);

// Feeds `payload` as packets cut at `cuts` (ascending offsets), the last one
// with EndOfMessage, and renders every item until the end or an error
// ("error: <display text>"). With `end_of_message` false the last packet
// carries NormalMessage and a pending stream renders "pending".
std::vector<std::string> run_tokens(const Bytes& payload, const std::vector<std::size_t>& cuts = {},
                                    SessionState* session = nullptr, bool end_of_message = true);
std::vector<std::string> run_query(const Bytes& payload, const std::vector<std::size_t>& cuts = {},
                                   SessionState* session = nullptr);

}  // namespace tds_test
