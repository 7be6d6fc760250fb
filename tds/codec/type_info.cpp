#include "tds/codec/type_info.hpp"

#include <array>

namespace ostrafel::tds {

std::optional<FixedLenKind> fixed_len_kind(std::uint8_t b) {
  switch (b) {
    case 0x1F: case 0x30: case 0x32: case 0x34: case 0x38: case 0x3A:
    case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x7A: case 0x7F:
      return static_cast<FixedLenKind>(b);
    default: return std::nullopt;
  }
}

unsigned fixed_len_width(FixedLenKind k) {
  switch (k) {
    case FixedLenKind::Null: return 0;
    case FixedLenKind::Int1:
    case FixedLenKind::Bit: return 1;
    case FixedLenKind::Int2: return 2;
    case FixedLenKind::Int4:
    case FixedLenKind::Datetime4:
    case FixedLenKind::Float4:
    case FixedLenKind::Money4: return 4;
    case FixedLenKind::Money:
    case FixedLenKind::Datetime:
    case FixedLenKind::Float8:
    case FixedLenKind::Int8: return 8;
  }
  return 0;
}

namespace {
// Indexed by (byte - 0xA5) mod 256: covers 0xA5..0xFF and 0x00..0x6F.
constexpr std::size_t k_window = 203;
constexpr std::array<std::uint8_t, k_window> build_window() {
  std::array<std::uint8_t, k_window> t{};
  constexpr std::uint8_t kinds[] = {0x22, 0x23, 0x24, 0x26, 0x28, 0x29, 0x2A, 0x2B, 0x62, 0x63, 0x68, 0x6A,
                                    0x6C, 0x6D, 0x6E, 0x6F, 0xA5, 0xA7, 0xAD, 0xAF, 0xE7, 0xEF, 0xF0, 0xF1};
  for (std::uint8_t k : kinds) t[static_cast<std::uint8_t>(k - 0xA5)] = k;
  return t;
}
constexpr auto k_var_len = build_window();
}  // namespace

std::optional<VarLenKind> type_byte_to_type(std::uint8_t byte) {
  std::uint8_t slot = static_cast<std::uint8_t>(byte - 0xA5);
  if (slot >= k_window) return std::nullopt;
  std::uint8_t k = k_var_len[slot];
  if (k == 0) return std::nullopt;
  return static_cast<VarLenKind>(k);
}

const char* var_len_kind_name(VarLenKind k) {
  switch (k) {
    case VarLenKind::Image: return "Image";
    case VarLenKind::Text: return "Text";
    case VarLenKind::Guid: return "Guid";
    case VarLenKind::Intn: return "Intn";
    case VarLenKind::Daten: return "Daten";
    case VarLenKind::Timen: return "Timen";
    case VarLenKind::Datetime2: return "Datetime2";
    case VarLenKind::DatetimeOffsetn: return "DatetimeOffsetn";
    case VarLenKind::SSVariant: return "SSVariant";
    case VarLenKind::NText: return "NText";
    case VarLenKind::Bitn: return "Bitn";
    case VarLenKind::Decimaln: return "Decimaln";
    case VarLenKind::Numericn: return "Numericn";
    case VarLenKind::Floatn: return "Floatn";
    case VarLenKind::Money: return "Money";
    case VarLenKind::Datetimen: return "Datetimen";
    case VarLenKind::BigVarBin: return "BigVarBin";
    case VarLenKind::BigVarChar: return "BigVarChar";
    case VarLenKind::BigBinary: return "BigBinary";
    case VarLenKind::BigChar: return "BigChar";
    case VarLenKind::NVarchar: return "NVarchar";
    case VarLenKind::NChar: return "NChar";
    case VarLenKind::Udt: return "Udt";
    case VarLenKind::Xml: return "Xml";
  }
  return "?";
}

}  // namespace ostrafel::tds
