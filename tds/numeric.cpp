#include "tds/numeric.hpp"

#include <fmt/format.h>

namespace ostrafel::tds {

UInt128 pow10_u128(unsigned exponent) {
  UInt128 r = 1;
  for (unsigned i = 0; i < exponent; ++i) r *= 10;
  return r;
}

std::string u128_to_string(UInt128 v) {
  char buf[40];
  int i = 40;
  do {
    buf[--i] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(buf + i, buf + 40);
}

namespace {
UInt128 magnitude(Int128 v) { return v < 0 ? UInt128(0) - static_cast<UInt128>(v) : static_cast<UInt128>(v); }
}  // namespace

std::expected<Numeric, TdsError> Numeric::create(Int128 value, std::uint8_t scale) {
  if (scale > k_max_numeric_scale) {
    return std::unexpected(TdsError::protocol(fmt::format("numeric: scale {} is above 38", scale)));
  }
  return Numeric(value, scale);
}

Int128 Numeric::int_part() const { return value_ / static_cast<Int128>(pow10_u128(scale_)); }
Int128 Numeric::frac_part() const { return value_ % static_cast<Int128>(pow10_u128(scale_)); }

std::uint8_t Numeric::precision() const {
  UInt128 int_mag = magnitude(value_) / pow10_u128(scale_);
  unsigned digits = 1;
  while (int_mag >= 10) {
    int_mag /= 10;
    ++digits;
  }
  unsigned p = scale_ + digits;
  return static_cast<std::uint8_t>(p > k_max_numeric_precision ? k_max_numeric_precision : p);
}

std::uint8_t Numeric::byte_length() const {
  auto p = precision();
  if (p <= 9) return 5;
  if (p <= 19) return 9;
  if (p <= 28) return 13;
  return 17;
}

void Numeric::encode(std::vector<std::uint8_t>& out) const {
  std::uint8_t len = byte_length();
  out.push_back(len);
  out.push_back(value_ < 0 ? 0 : 1);
  UInt128 mag = magnitude(value_);
  for (unsigned i = 0; i + 1 < len; ++i) {
    out.push_back(static_cast<std::uint8_t>(mag & 0xFF));
    mag >>= 8;
  }
}

std::string Numeric::to_text() const {
  std::string digits = u128_to_string(magnitude(value_));
  while (digits.size() <= scale_) digits.insert(digits.begin(), '0');
  if (scale_ != 0) digits.insert(digits.end() - scale_, '.');
  if (value_ < 0) digits.insert(digits.begin(), '-');
  return digits;
}

std::string Numeric::debug_text() const {
  UInt128 mag = magnitude(value_);
  UInt128 div = pow10_u128(scale_);
  std::string frac = u128_to_string(mag % div);
  if (scale_ == 0) frac = "0";
  while (frac.size() < scale_) frac.insert(frac.begin(), '0');
  return fmt::format("{}{}.{}", value_ < 0 ? "-" : "", u128_to_string(mag / div), frac);
}

}  // namespace ostrafel::tds
