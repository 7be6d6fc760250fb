#pragma once
// Numeric: an exact decimal (signed 128-bit value, scale 0-38) as SQL Server's
// decimal and numeric types carry it.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tds/error.hpp"

namespace ostrafel::tds {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

inline constexpr std::uint8_t k_max_numeric_scale = 38;
inline constexpr std::uint8_t k_max_numeric_precision = 38;

class Numeric {
 public:
  // Refuses a scale above 38 with a Protocol error.
  static std::expected<Numeric, TdsError> create(Int128 value, std::uint8_t scale);

  Int128 value() const { return value_; }
  std::uint8_t scale() const { return scale_; }
  // value / 10^scale truncated toward zero, and the remainder (sign of value).
  Int128 int_part() const;
  Int128 frac_part() const;
  // scale + digits of |int_part| (1 for 0), capped at 38.
  std::uint8_t precision() const;
  // 5, 9, 13 or 17 by precision.
  std::uint8_t byte_length() const;
  // The value form: length byte, sign byte (0 negative, 1 otherwise), magnitude.
  void encode(std::vector<std::uint8_t>& out) const;
  // SQL Server decimal text: every digit of the scale, no exponent (123.45, 0.005).
  std::string to_text() const;
  // Diagnostic form used inside error texts (-12.34, 5.0 for scale 0).
  std::string debug_text() const;

  friend bool operator==(const Numeric&, const Numeric&) = default;

 private:
  Numeric(Int128 value, std::uint8_t scale) : value_(value), scale_(scale) {}
  Int128 value_;
  std::uint8_t scale_;
};

UInt128 pow10_u128(unsigned exponent);  // exponent <= 38
std::string u128_to_string(UInt128 v);

}  // namespace ostrafel::tds
