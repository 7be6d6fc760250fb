#pragma once
// SQL Server collations and the character encoding each one selects.

#include <cstdint>
#include <expected>
#include <string>

#include "tds/error.hpp"

namespace ostrafel::tds {

// 5 bytes on the wire: info (LCID in the low 20 bits, then the collation
// flags fIgnoreCase, fIgnoreAccent, fIgnoreKana, fIgnoreWidth, fBinary,
// fBinary2, fUTF8 and a reserved bit, then the version), sort id.
struct Collation {
  std::uint32_t info = 0;
  std::uint8_t sort_id = 0;

  static constexpr std::uint32_t k_utf8_flag = 0x0400'0000;  // fUTF8: varchar data is UTF-8

  std::uint16_t lcid() const { return static_cast<std::uint16_t>(info & 0xFFFF); }
  bool utf8() const { return (info & k_utf8_flag) != 0; }
  friend bool operator==(const Collation&, const Collation&) = default;
};

enum class Encoding : std::uint8_t {
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  ShiftJis,
  Gb18030,
  EucKr,
  Big5,
  Utf16le,
  Utf8,
};

// The WHATWG name ("windows-1252", "Shift_JIS", "UTF-16LE", ...).
const char* encoding_name(Encoding e);

// UTF-8 for a collation with the fUTF8 flag, else the code page of its sort
// id or LCID; "encoding: unspported encoding (LCID: {}, sort ID: {})" for an
// unknown one.
std::expected<Encoding, TdsError> collation_encoding(const Collation& c);

}  // namespace ostrafel::tds
