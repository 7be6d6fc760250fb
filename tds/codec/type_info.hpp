#pragma once
// Column metadata: type information, column flags and the COLMETADATA token.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tds/codec/collation.hpp"
#include "tds/xml.hpp"

namespace ostrafel::tds {

enum class FixedLenKind : std::uint8_t {
  Null = 0x1F,
  Int1 = 0x30,
  Bit = 0x32,
  Int2 = 0x34,
  Int4 = 0x38,
  Datetime4 = 0x3A,
  Float4 = 0x3B,
  Money = 0x3C,
  Datetime = 0x3D,
  Float8 = 0x3E,
  Money4 = 0x7A,
  Int8 = 0x7F,
};

enum class VarLenKind : std::uint8_t {
  Image = 0x22,
  Text = 0x23,
  Guid = 0x24,
  Intn = 0x26,
  Daten = 0x28,
  Timen = 0x29,
  Datetime2 = 0x2A,
  DatetimeOffsetn = 0x2B,
  SSVariant = 0x62,
  NText = 0x63,
  Bitn = 0x68,
  Decimaln = 0x6A,
  Numericn = 0x6C,
  Floatn = 0x6D,
  Money = 0x6E,
  Datetimen = 0x6F,
  BigVarBin = 0xA5,
  BigVarChar = 0xA7,
  BigBinary = 0xAD,
  BigChar = 0xAF,
  NVarchar = 0xE7,
  NChar = 0xEF,
  Udt = 0xF0,
  Xml = 0xF1,
};

// The fixed-length kind of a type byte, if it is one.
std::optional<FixedLenKind> fixed_len_kind(std::uint8_t byte);
// Value width of a fixed-length kind.
unsigned fixed_len_width(FixedLenKind k);
// A total function over all byte values: the 24 variable-length type bytes
// map to their kind, every other byte to nothing.
std::optional<VarLenKind> type_byte_to_type(std::uint8_t byte);
const char* var_len_kind_name(VarLenKind k);

struct VarLenContext {
  VarLenKind type;
  std::uint32_t len;  // declared byte length, or the scale of the time kinds, or 3 for Daten
  std::optional<Collation> collation;
  friend bool operator==(const VarLenContext&, const VarLenContext&) = default;
};

struct VarLenSizedPrecision {
  VarLenKind ty;  // Decimaln or Numericn
  std::uint8_t size;
  std::uint8_t precision;
  std::uint8_t scale;
  friend bool operator==(const VarLenSizedPrecision&, const VarLenSizedPrecision&) = default;
};

inline constexpr std::uint64_t k_plp_unknown_length = 0xFFFFFFFFFFFFFFFEULL;
inline constexpr std::uint64_t k_plp_null = 0xFFFFFFFFFFFFFFFFULL;

struct XmlTypeInfo {
  std::shared_ptr<const XmlSchema> schema;
  std::uint64_t size = k_plp_unknown_length;
  friend bool operator==(const XmlTypeInfo& a, const XmlTypeInfo& b) {
    if (a.size != b.size) return false;
    if (!a.schema || !b.schema) return !a.schema && !b.schema;
    return *a.schema == *b.schema;
  }
};

// Variant order: FixedLen, VarLenSized, VarLenSizedPrecision, Xml.
using TypeInfo = std::variant<FixedLenKind, VarLenContext, VarLenSizedPrecision, XmlTypeInfo>;

// The bits of COLMETADATA's flags word, least significant first: fNullable,
// fCaseSen, usUpdateable (two bits: 0 read-only, 1 read/write, 2 unknown),
// fIdentity, fComputed, usReservedODBC (two bits), fFixedLenCLRType, a
// reserved bit, fSparseColumnSet, fEncrypted, usReserved3, fHidden, fKey,
// fNullableUnknown.
enum ColumnFlag : std::uint16_t {
  Nullable = 0x0001,
  CaseSensitive = 0x0002,
  Updateable = 0x0004,         // usUpdateable = 1, read/write
  UpdateableUnknown = 0x0008,  // usUpdateable = 2
  Identity = 0x0010,
  Computed = 0x0020,
  ReservedOdbcLow = 0x0040,
  ReservedOdbcHigh = 0x0080,
  FixedLenClrType = 0x0100,
  SparseColumnSet = 0x0400,
  Encrypted = 0x0800,
  Hidden = 0x2000,
  Key = 0x4000,
  NullableUnknown = 0x8000,
};
// The two reserved bits that no field claims.
inline constexpr std::uint16_t k_invalid_column_flags = 0x1200;

struct BaseMetaDataColumn {
  std::uint16_t flags = 0;  // ColumnFlag bits
  TypeInfo ty;
  friend bool operator==(const BaseMetaDataColumn&, const BaseMetaDataColumn&) = default;
};

struct MetaDataColumn {
  BaseMetaDataColumn base;
  std::string col_name;
  friend bool operator==(const MetaDataColumn&, const MetaDataColumn&) = default;
};

struct TokenColMetaData {
  std::vector<MetaDataColumn> columns;
  friend bool operator==(const TokenColMetaData&, const TokenColMetaData&) = default;
};

}  // namespace ostrafel::tds
