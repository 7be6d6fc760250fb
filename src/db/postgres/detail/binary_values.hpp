#pragma once
// The layout of values in the binary format, shared by the binary readings
// (binary_cells.cpp) and the server's text forms (server_text.cpp).

#include "src/db/postgres/cells.hpp"

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ostrafel::db::postgres_detail {

// Big-endian integers; dates count days and timestamps microseconds from
// 2000-01-01; the largest and smallest values stand for infinity.
constexpr std::int64_t kPgEpochDaysFrom1970 = 10957;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

template <typename T>
T read_be(std::string_view bytes, std::size_t at = 0) {
  std::make_unsigned_t<T> v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return static_cast<T>(v);
}

// A timestamp's microseconds as a day and the microseconds into it; nothing
// for infinity.
std::optional<std::pair<CivilDate, std::int64_t>> split_timestamp(std::string_view value);

// numeric: digit count, weight of the first digit (in powers of 10000),
// sign, display scale, then the base-10000 digits.
struct BinaryNumeric {
  std::string_view value;
  std::int16_t ndigits = 0;
  std::int16_t weight = 0;
  std::uint16_t sign = 0;
  std::uint16_t dscale = 0;

  unsigned digit(int index) const {
    if (index < 0 || index >= ndigits) return 0;
    return read_be<std::uint16_t>(value, 8 + 2 * static_cast<std::size_t>(index));
  }
};

constexpr std::uint16_t kNumericPositive = 0x0000;
constexpr std::uint16_t kNumericNegative = 0x4000;
constexpr std::uint16_t kNumericNaN = 0xC000;
constexpr std::uint16_t kNumericPlusInfinity = 0xD000;
constexpr std::uint16_t kNumericMinusInfinity = 0xF000;

// The value read and checked; nothing when it is not a numeric's layout.
inline std::optional<BinaryNumeric> read_binary_numeric(std::string_view value) {
  if (value.size() < 8) return std::nullopt;
  BinaryNumeric n{value, read_be<std::int16_t>(value, 0), read_be<std::int16_t>(value, 2),
                  read_be<std::uint16_t>(value, 4), read_be<std::uint16_t>(value, 6)};
  if (n.ndigits < 0 || value.size() != 8 + 2 * static_cast<std::size_t>(n.ndigits)) return std::nullopt;
  if (n.sign != kNumericPositive && n.sign != kNumericNegative && n.sign != kNumericNaN &&
      n.sign != kNumericPlusInfinity && n.sign != kNumericMinusInfinity) {
    return std::nullopt;
  }
  for (int i = 0; i < n.ndigits; ++i) {
    if (n.digit(i) >= 10000) return std::nullopt;
  }
  return n;
}

// The groups of four digits of a numeric's whole part, and those that hold
// its display scale.
inline std::size_t numeric_whole_groups(const BinaryNumeric& n) {
  return n.weight >= 0 ? static_cast<std::size_t>(n.weight) + 1 : 0;
}
inline std::size_t numeric_fraction_groups(const BinaryNumeric& n) { return (std::size_t{n.dscale} + 3) / 4; }

// All decimal digits of a finite numeric down to its display scale (the
// whole part from the first group on, so with leading zeros); answers how
// many stand before the point.
std::size_t append_numeric_digits(const BinaryNumeric& n, std::string& digits);
// The same digits written at `p`, which has room for 4 digits a group
// (whole and fraction groups); answers the end of those down to the scale.
char* put_numeric_digits(const BinaryNumeric& n, char* p);

// A UUID's 16 bytes as lower-case text.
void append_uuid(std::string& out, std::string_view bytes);

// The type of an element, bound or field: through the catalogue when there
// is one, else the built-in reading.
PgType type_in(const PgCellContext& context, std::uint32_t oid);

}  // namespace ostrafel::db::postgres_detail
