// The server's text forms: a value that arrives in the binary format written
// as the server writes it as text (append_value_text), for the cells whose
// reading is that text and for the elements, bounds and fields inside them.

#include "src/db/postgres/server_text.hpp"

#include "src/db/postgres/detail/binary_values.hpp"
#include "src/db/postgres/detail/type_oids.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace ostrafel::db {

namespace {

using namespace postgres_detail;

// The server's own numeric text: "-12.3400", "0.001", "NaN", "-Infinity".
bool append_numeric_server_text(std::string_view value, std::string& out) {
  const auto n = read_binary_numeric(value);
  if (!n) return false;
  switch (n->sign) {
    case kNumericNaN: out.append("NaN"); return true;
    case kNumericPlusInfinity: out.append("Infinity"); return true;
    case kNumericMinusInfinity: out.append("-Infinity"); return true;
    default: break;
  }
  if (n->sign == kNumericNegative) out.push_back('-');
  const std::size_t start = out.size();
  const std::size_t whole = append_numeric_digits(*n, out);
  // No leading zeros before the point, but one 0 when nothing else stands there.
  std::size_t leading = 0;
  while (leading < whole && out[start + leading] == '0') ++leading;
  if (leading == whole) leading = whole == 0 ? 0 : whole - 1;
  out.erase(start, leading);
  if (whole == 0) out.insert(start, 1, '0');
  if (n->dscale > 0) out.insert(out.size() - n->dscale, 1, '.');
  return true;
}

// The default interval style: "1 year 2 mons", "-3 days +04:05:06.5",
// "00:00:00" for a zero interval.
bool append_binary_interval(std::string_view value, std::string& out) {
  if (value.size() != 16) return false;
  std::int64_t micros = read_be<std::int64_t>(value, 0);
  const auto days = read_be<std::int32_t>(value, 8);
  const auto months = read_be<std::int32_t>(value, 12);
  bool is_zero = true;
  bool is_before = false;
  const auto add_part = [&](std::int64_t n, std::string_view unit) {
    if (n == 0) return;
    fmt::format_to(std::back_inserter(out), "{}{}{} {}{}", is_zero ? "" : " ", is_before && n > 0 ? "+" : "", n, unit,
                   n != 1 ? "s" : "");
    is_before = n < 0;
    is_zero = false;
  };
  add_part(months / 12, "year");
  add_part(months % 12, "mon");
  add_part(days, "day");
  if (is_zero || micros != 0) {
    const bool minus = micros < 0;
    const std::uint64_t magnitude = minus ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
    const std::uint64_t fraction = magnitude % 1'000'000;
    fmt::format_to(std::back_inserter(out), "{}{}{:02}:{:02}:{:02}", is_zero ? "" : " ",
                   minus ? "-" : (is_before ? "+" : ""), magnitude / 3'600'000'000, magnitude / 60'000'000 % 60,
                   magnitude / 1'000'000 % 60);
    if (fraction != 0) {
      std::string digits = fmt::format("{:06}", fraction);
      while (digits.back() == '0') digits.pop_back();
      out.append(".").append(digits);
    }
  }
  return true;
}

// "char": one byte; the server writes a byte above 0x7F in octal.
bool append_binary_char(std::string_view value, std::string& out) {
  if (value.size() > 1) return false;
  const unsigned char c = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
  if (c >= 0x80) {
    fmt::format_to(std::back_inserter(out), "\\{:03o}", c);
  } else if (c != 0) {
    out.push_back(static_cast<char>(c));
  }
  return true;
}

// The decimal digits of a big-endian integer of exactly sizeof(T) bytes.
template <typename T>
bool append_binary_number(std::string_view bytes, std::string& out) {
  if (bytes.size() != sizeof(T)) return false;
  fmt::format_to(std::back_inserter(out), "{}", read_be<T>(bytes));
  return true;
}

// A float as the server writes it when extra_float_digits is above 0: the
// shortest digits that read back as the same value, in fixed notation for
// decimal exponents from -4 up to 14 (float4: 5), else as "1e+100", "1e-05".
template <typename F>
void append_float_server_text(F value, std::string& out) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-Infinity" : "Infinity");
    return;
  }
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = parse_number<int>(sci.substr(e + 1 + (sci[e + 1] == '+' ? 1 : 0))).value_or(0);
  constexpr int kFixedBelow = std::is_same_v<F, float> ? 6 : 15;
  if (negative) out.push_back('-');
  if (value == 0) {
    out.push_back('0');
  } else if (exponent >= -4 && exponent < kFixedBelow) {
    if (exponent < 0) {
      out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    } else {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out.append(digits).append(whole - digits.size(), '0');
      } else {
        out.append(digits, 0, whole).append(".").append(digits, whole);
      }
    }
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    fmt::format_to(std::back_inserter(out), "e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
}

// The server's ISO date: four or more year digits, " BC" for years before 1
// (added by the caller, after the whole value).
void append_server_date(std::string& out, const CivilDate& date) {
  const std::int64_t year = date.year > 0 ? date.year : 1 - date.year;
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}", year, date.month, date.day);
}

// "13:45:00.5": microseconds without their trailing zeros.
void append_server_time(std::string& out, std::int64_t micros) {
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", micros / 3'600'000'000, micros / 60'000'000 % 60,
                 micros / 1'000'000 % 60);
  if (const auto fraction = micros % 1'000'000; fraction != 0) {
    std::string digits = fmt::format("{:06}", fraction);
    while (digits.back() == '0') digits.pop_back();
    out.append(".").append(digits);
  }
}

// "+05", "-03:30", "+00:53:28" from seconds west of UTC, as timetz stores them.
void append_server_zone(std::string& out, std::int32_t seconds_west) {
  const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(seconds_west));
  fmt::format_to(std::back_inserter(out), "{}{:02}", seconds_west <= 0 ? '+' : '-', magnitude / 3600);
  if (magnitude % 60 != 0) {
    fmt::format_to(std::back_inserter(out), ":{:02}:{:02}", magnitude / 60 % 60, magnitude % 60);
  } else if (magnitude / 60 % 60 != 0) {
    fmt::format_to(std::back_inserter(out), ":{:02}", magnitude / 60 % 60);
  }
}

bool append_server_timestamp(std::string_view value, bool in_utc, std::string& out) {
  if (value.size() == 8) {
    const auto micros = read_be<std::int64_t>(value);
    if (micros == INT64_MAX || micros == INT64_MIN) {
      out.append(micros > 0 ? "infinity" : "-infinity");
      return true;
    }
  }
  const auto split = split_timestamp(value);
  if (!split) return false;
  append_server_date(out, split->first);
  out.push_back(' ');
  append_server_time(out, split->second);
  if (in_utc) out.append("+00");
  if (split->first.year <= 0) out.append(" BC");
  return true;
}

// inet and cidr: family (2 IPv4, 3 IPv6), prefix bits, a cidr flag, the
// address length and the address. "10.0.0.1/8", "::ffff:1.2.3.4",
// "1:0:0:2::3"; a cidr always shows its prefix.
bool append_binary_inet(std::string_view bytes, std::string& out) {
  if (bytes.size() < 4) return false;
  const auto family = static_cast<unsigned char>(bytes[0]);
  const unsigned bits = static_cast<unsigned char>(bytes[1]);
  const bool is_cidr = bytes[2] != 0;
  const std::size_t length = static_cast<unsigned char>(bytes[3]);
  const std::string_view address = bytes.substr(4);
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(address[i])); };
  const auto append_ipv4 = [&](std::size_t from) {
    fmt::format_to(std::back_inserter(out), "{}.{}.{}.{}", byte_at(from), byte_at(from + 1), byte_at(from + 2),
                   byte_at(from + 3));
  };
  unsigned max_bits;
  if (family == 2) {
    if (length != 4 || address.size() != 4) return false;
    max_bits = 32;
    append_ipv4(0);
  } else if (family == 3) {
    if (length != 16 || address.size() != 16) return false;
    max_bits = 128;
    unsigned words[8];
    for (std::size_t i = 0; i < 8; ++i) words[i] = byte_at(2 * i) << 8 | byte_at(2 * i + 1);
    // The first longest run of two or more zero words becomes "::".
    int best = -1, best_length = 0;
    for (int i = 0; i < 8;) {
      if (words[i] != 0) {
        ++i;
        continue;
      }
      int j = i;
      while (j < 8 && words[j] == 0) ++j;
      if (j - i > best_length) {
        best = i;
        best_length = j - i;
      }
      i = j;
    }
    if (best_length < 2) best = -1;
    for (int i = 0; i < 8; ++i) {
      if (best != -1 && i >= best && i < best + best_length) {
        if (i == best) out.push_back(':');
        continue;
      }
      if (i != 0) out.push_back(':');
      // An IPv4 address inside IPv6 (::1.2.3.4, ::ffff:1.2.3.4).
      if (i == 6 && best == 0 &&
          (best_length == 6 || (best_length == 7 && words[7] != 1) || (best_length == 5 && words[5] == 0xFFFF))) {
        append_ipv4(12);
        break;
      }
      fmt::format_to(std::back_inserter(out), "{:x}", words[i]);
    }
    if (best != -1 && best + best_length == 8) out.push_back(':');
  } else {
    return false;
  }
  if (bits > max_bits) return false;
  if (is_cidr || bits != max_bits) fmt::format_to(std::back_inserter(out), "/{}", bits);
  return true;
}

bool append_binary_macaddr(std::string_view bytes, std::size_t size, std::string& out) {
  if (bytes.size() != size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) out.push_back(':');
    fmt::format_to(std::back_inserter(out), "{:02x}", static_cast<unsigned char>(bytes[i]));
  }
  return true;
}

// bit and varbit: the number of bits, then the bits, first bit highest.
bool append_binary_bits(std::string_view bytes, std::string& out) {
  if (bytes.size() < 4) return false;
  const auto count = read_be<std::int32_t>(bytes);
  if (count < 0 || bytes.size() != 4 + (static_cast<std::size_t>(count) + 7) / 8) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[4 + static_cast<std::size_t>(i) / 8]);
    out.push_back((byte >> (7 - i % 8)) & 1 ? '1' : '0');
  }
  return true;
}

// The quoting of an element in the server's array text: none unless it is
// empty, reads as NULL, or holds braces, quotes, commas, backslashes or
// white space; inside quotes, quotes and backslashes are escaped.
void append_array_element(std::string& out, std::string_view text, char delimiter) {
  const bool is_null_word = text.size() == 4 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'u' &&
                            (text[2] | 0x20) == 'l' && (text[3] | 0x20) == 'l';
  if (!text.empty() && !is_null_word && text.find_first_of("{}\"\\ \t\n\r\v\f") == std::string_view::npos &&
      text.find(delimiter) == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// The quoting of a bound in the server's range text: quotes and backslashes
// are doubled.
void append_range_bound(std::string& out, std::string_view text) {
  if (!text.empty() && text.find_first_of("\"\\()[], \t\n\r\v\f") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back(c);
    out.push_back(c);
  }
  out.push_back('"');
}

// Between two elements of an array: the dimensions that just filled up
// close, the delimiter follows, and they open again.
void append_array_separator(std::string& out, std::int64_t* counters, const std::int64_t* sizes, int ndim,
                            char delimiter) {
  int d = ndim - 1;
  int closed = 0;
  while (d > 0 && counters[d] == sizes[d]) {
    counters[d] = 0;
    ++counters[d - 1];
    --d;
    ++closed;
  }
  out.append(static_cast<std::size_t>(closed), '}');
  out.push_back(delimiter);
  out.append(static_cast<std::size_t>(closed), '{');
}

// An array: dimension count, a has-nulls flag, the element type, a size and
// lower bound per dimension, then each element as a length (-1 for NULL)
// and its bytes. Written as the server writes it: "{{1,2},{3,NULL}}", with
// "[0:1]=" in front when a lower bound is not 1; a vector (int2vector,
// oidvector) as its elements with spaces between.
bool append_binary_array(const PgCellContext& context, std::string_view value, bool vector, std::string& out,
                         int depth) {
  if (value.size() < 12) return false;
  const auto ndim = read_be<std::int32_t>(value, 0);
  const auto element_oid = read_be<std::uint32_t>(value, 8);
  constexpr int kMaxDimensions = 6;  // the server's own limit
  if (ndim < 0 || ndim > kMaxDimensions || value.size() < 12 + 8 * static_cast<std::size_t>(ndim)) return false;
  if (vector && ndim > 1) return false;
  if (ndim == 0) {
    if (!vector) out.append("{}");
    return value.size() == 12;
  }
  const PgType element = type_in(context, element_oid);
  if (element.reading == PgReading::server_text) return false;
  std::int64_t sizes[kMaxDimensions];
  std::int64_t total = 1;
  bool default_bounds = true;
  for (int d = 0; d < ndim; ++d) {
    sizes[d] = read_be<std::int32_t>(value, 12 + 8 * static_cast<std::size_t>(d));
    const auto lower = read_be<std::int32_t>(value, 16 + 8 * static_cast<std::size_t>(d));
    if (sizes[d] < 0) return false;
    total *= sizes[d];
    if (total > static_cast<std::int64_t>(value.size())) return false;  // each element takes 4 bytes at least
    default_bounds = default_bounds && lower == 1;
  }
  if (total == 0) {  // an empty vector has one dimension of no elements
    if (!vector) out.append("{}");
    return value.size() == 12 + 8 * static_cast<std::size_t>(ndim);
  }
  if (!default_bounds && !vector) {
    for (int d = 0; d < ndim; ++d) {
      const auto lower = read_be<std::int32_t>(value, 16 + 8 * static_cast<std::size_t>(d));
      fmt::format_to(std::back_inserter(out), "[{}:{}]", lower, static_cast<std::int64_t>(lower) + sizes[d] - 1);
    }
    out.push_back('=');
  }
  std::size_t at = 12 + 8 * static_cast<std::size_t>(ndim);
  std::int64_t counters[kMaxDimensions] = {};
  // Boxes, which hold commas, are the one built-in type written with ';'.
  const char delimiter = element.reading == PgReading::geometric && element.inner == kBoxOid ? ';' : ',';
  std::string element_text;
  if (!vector) out.append(static_cast<std::size_t>(ndim), '{');
  for (std::int64_t n = 0; n < total; ++n) {
    if (n > 0 && vector) {
      out.push_back(' ');
    } else if (n > 0) {
      append_array_separator(out, counters, sizes, ndim, delimiter);
    }
    if (value.size() < at + 4) return false;
    const auto length = read_be<std::int32_t>(value, at);
    at += 4;
    if (length == -1) {
      if (vector) return false;
      out.append("NULL");
    } else {
      if (length < 0 || value.size() - at < static_cast<std::size_t>(length)) return false;
      element_text.clear();
      if (!append_value_text(context, element, value.substr(at, static_cast<std::size_t>(length)), element_text,
                             depth + 1)) {
        return false;
      }
      if (vector) {
        out.append(element_text);
      } else {
        append_array_element(out, element_text, delimiter);
      }
      at += static_cast<std::size_t>(length);
    }
    ++counters[ndim - 1];
  }
  if (!vector) out.append(static_cast<std::size_t>(ndim), '}');
  return at == value.size();
}

// A range: its flags, then the lower and the upper bound that it has, each
// as a length and its bytes. "[1,5)", "(,2024-01-01)", "empty".
bool append_binary_range(const PgCellContext& context, std::uint32_t subtype, std::string_view value,
                         std::string& out, int depth) {
  enum : unsigned char { kEmpty = 0x01, kLowerInclusive = 0x02, kUpperInclusive = 0x04, kLowerInfinite = 0x08,
                         kUpperInfinite = 0x10 };
  if (value.empty()) return false;
  const auto flags = static_cast<unsigned char>(value[0]);
  if (flags & kEmpty) {
    out.append("empty");
    return value.size() == 1;
  }
  const PgType bound_type = type_in(context, subtype);
  if (bound_type.reading == PgReading::server_text) return false;
  std::size_t at = 1;
  std::string bound;
  const auto append_bound = [&]() {
    if (value.size() < at + 4) return false;
    const auto length = read_be<std::int32_t>(value, at);
    at += 4;
    if (length < 0 || value.size() - at < static_cast<std::size_t>(length)) return false;
    bound.clear();
    if (!append_value_text(context, bound_type, value.substr(at, static_cast<std::size_t>(length)), bound,
                           depth + 1)) {
      return false;
    }
    append_range_bound(out, bound);
    at += static_cast<std::size_t>(length);
    return true;
  };
  out.push_back(flags & kLowerInclusive ? '[' : '(');
  if (!(flags & kLowerInfinite) && !append_bound()) return false;
  out.push_back(',');
  if (!(flags & kUpperInfinite) && !append_bound()) return false;
  out.push_back(flags & kUpperInclusive ? ']' : ')');
  return at == value.size();
}

// A multirange: the number of ranges, then each as a length and its bytes.
bool append_binary_multirange(const PgCellContext& context, std::uint32_t subtype, std::string_view value,
                              std::string& out, int depth) {
  if (value.size() < 4) return false;
  const auto count = read_be<std::int32_t>(value);
  if (count < 0) return false;
  std::size_t at = 4;
  out.push_back('{');
  for (std::int32_t i = 0; i < count; ++i) {
    if (value.size() < at + 4) return false;
    const auto length = read_be<std::int32_t>(value, at);
    at += 4;
    if (length < 0 || value.size() - at < static_cast<std::size_t>(length)) return false;
    if (i > 0) out.push_back(',');
    if (!append_binary_range(context, subtype, value.substr(at, static_cast<std::size_t>(length)), out, depth)) {
      return false;
    }
    at += static_cast<std::size_t>(length);
  }
  out.push_back('}');
  return at == value.size();
}

// tsvector: the number of lexemes, then each as its text, a NUL, a count of
// positions and the positions (the weight in the top two bits). Written
// "'a' 'cat':3 'fat':2A,4" with quotes and backslashes inside doubled.
bool append_binary_tsvector(std::string_view bytes, std::string& out) {
  if (bytes.size() < 4) return false;
  const auto count = read_be<std::int32_t>(bytes);
  if (count < 0) return false;
  std::size_t at = 4;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos || bytes.size() < end + 3) return false;
    if (i > 0) out.push_back(' ');
    out.push_back('\'');
    for (const char c : bytes.substr(at, end - at)) {
      if (c == '\'' || c == '\\') out.push_back(c);
      out.push_back(c);
    }
    out.push_back('\'');
    const std::size_t positions = read_be<std::uint16_t>(bytes, end + 1);
    at = end + 3;
    if (bytes.size() < at + 2 * positions) return false;
    for (std::size_t p = 0; p < positions; ++p) {
      const auto position = read_be<std::uint16_t>(bytes, at + 2 * p);
      out.push_back(p == 0 ? ':' : ',');
      fmt::format_to(std::back_inserter(out), "{}", position & 0x3FFF);
      static constexpr char kWeights[] = {'\0', 'C', 'B', 'A'};
      if (const char weight = kWeights[position >> 14]; weight != '\0') out.push_back(weight);
    }
    at += 2 * positions;
  }
  return at == bytes.size();
}

// Geometric types: float8 coordinates, written as the server writes them.
//   point "(x,y)", lseg "[(x1,y1),(x2,y2)]", box "(x1,y1),(x2,y2)",
//   line "{A,B,C}", circle "<(x,y),r>", path "((..),(..))" closed or
//   "[(..),(..)]" open (a closed flag and a point count first), polygon
//   "((..),(..))" (a point count first).
bool append_binary_geometric(std::uint32_t type_oid, std::string_view bytes, std::string& out) {
  const auto number = [&](std::size_t at) {
    append_float_server_text(std::bit_cast<double>(read_be<std::uint64_t>(bytes, at)), out);
  };
  const auto point = [&](std::size_t at) {
    out.push_back('(');
    number(at);
    out.push_back(',');
    number(at + 8);
    out.push_back(')');
  };
  const auto points = [&](std::size_t at, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out.push_back(',');
      point(at + 16 * i);
    }
  };
  // The point count of a path or polygon, checked against the bytes.
  const auto counted = [&](std::size_t at) -> std::optional<std::size_t> {
    if (bytes.size() < at + 4) return std::nullopt;
    const auto count = read_be<std::int32_t>(bytes, at);
    if (count < 0 || bytes.size() != at + 4 + 16 * static_cast<std::size_t>(count)) return std::nullopt;
    return static_cast<std::size_t>(count);
  };
  switch (type_oid) {
    case kPointOid:
      if (bytes.size() != 16) return false;
      point(0);
      return true;
    case kLsegOid:
      if (bytes.size() != 32) return false;
      out.push_back('[');
      points(0, 2);
      out.push_back(']');
      return true;
    case kBoxOid:
      if (bytes.size() != 32) return false;
      points(0, 2);
      return true;
    case kLineOid:
      if (bytes.size() != 24) return false;
      out.push_back('{');
      number(0);
      out.push_back(',');
      number(8);
      out.push_back(',');
      number(16);
      out.push_back('}');
      return true;
    case kCircleOid:
      if (bytes.size() != 24) return false;
      out.push_back('<');
      point(0);
      out.push_back(',');
      number(16);
      out.push_back('>');
      return true;
    case kPathOid: {
      if (bytes.empty()) return false;
      const bool closed = bytes[0] != 0;
      const auto count = counted(1);
      if (!count) return false;
      out.push_back(closed ? '(' : '[');
      points(5, *count);
      out.push_back(closed ? ')' : ']');
      return true;
    }
    case kPolygonOid: {
      const auto count = counted(0);
      if (!count) return false;
      out.push_back('(');
      points(4, *count);
      out.push_back(')');
      return true;
    }
    default: return false;
  }
}

// A record: the number of fields, then each as its type, a length (-1 for
// NULL) and its bytes. "(1,\"a b\",)": a NULL field is empty, and a field
// is quoted as a range bound is.
bool append_binary_record(const PgCellContext& context, std::string_view value, std::string& out, int depth) {
  if (value.size() < 4) return false;
  const auto count = read_be<std::int32_t>(value);
  if (count < 0) return false;
  std::size_t at = 4;
  std::string field;
  out.push_back('(');
  for (std::int32_t i = 0; i < count; ++i) {
    if (value.size() < at + 8) return false;
    const auto oid = read_be<std::uint32_t>(value, at);
    const auto length = read_be<std::int32_t>(value, at + 4);
    at += 8;
    if (i > 0) out.push_back(',');
    if (length == -1) continue;
    if (length < 0 || value.size() - at < static_cast<std::size_t>(length)) return false;
    const PgType type = type_in(context, oid);
    if (type.reading == PgReading::server_text) return false;
    field.clear();
    if (!append_value_text(context, type, value.substr(at, static_cast<std::size_t>(length)), field, depth + 1)) {
      return false;
    }
    append_range_bound(out, field);
    at += static_cast<std::size_t>(length);
  }
  out.push_back(')');
  return at == value.size();
}

// "2024-01-31", "0044-03-15 BC", "infinity".
bool append_binary_date(std::string_view bytes, std::string& out) {
  if (bytes.size() != 4) return false;
  const auto days = read_be<std::int32_t>(bytes);
  if (days == INT32_MAX || days == INT32_MIN) {
    out.append(days > 0 ? "infinity" : "-infinity");
    return true;
  }
  const CivilDate date = civil_from_days(days + kPgEpochDaysFrom1970);
  append_server_date(out, date);
  if (date.year <= 0) out.append(" BC");
  return true;
}

// "13:45:00.5", with its zone "13:45:00+02".
bool append_binary_time(std::string_view bytes, bool with_zone, std::string& out) {
  if (bytes.size() != (with_zone ? 12u : 8u)) return false;
  const auto micros = read_be<std::int64_t>(bytes);
  if (micros < 0 || micros > kMicrosPerDay) return false;
  append_server_time(out, micros);
  if (with_zone) append_server_zone(out, read_be<std::int32_t>(bytes, 8));
  return true;
}

// The hex form: a backslash, "x", and two lower-case digits per byte.
void append_server_bytea(std::string_view bytes, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\x");
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
}

// "16/B374D848".
bool append_binary_pg_lsn(std::string_view bytes, std::string& out) {
  if (bytes.size() != 8) return false;
  fmt::format_to(std::back_inserter(out), "{:X}/{:X}", read_be<std::uint32_t>(bytes, 0),
                 read_be<std::uint32_t>(bytes, 4));
  return true;
}

// "(0,1)": block, then the tuple's place in it.
bool append_binary_tid(std::string_view bytes, std::string& out) {
  if (bytes.size() != 6) return false;
  fmt::format_to(std::back_inserter(out), "({},{})", read_be<std::uint32_t>(bytes, 0),
                 read_be<std::uint16_t>(bytes, 4));
  return true;
}

}  // namespace

namespace postgres_detail {

bool append_value_text(const PgCellContext& context, const PgType& type, std::string_view bytes, std::string& out,
                       int depth) {
  if (depth > kMaxNesting) return false;
  switch (type.reading) {
    case PgReading::boolean:
      if (bytes.size() != 1) return false;
      out.push_back(bytes[0] != 0 ? 't' : 'f');
      return true;
    case PgReading::int2: return append_binary_number<std::int16_t>(bytes, out);
    case PgReading::int4: return append_binary_number<std::int32_t>(bytes, out);
    case PgReading::int8: return append_binary_number<std::int64_t>(bytes, out);
    case PgReading::oid:
    case PgReading::xid: return append_binary_number<std::uint32_t>(bytes, out);
    case PgReading::xid8: return append_binary_number<std::uint64_t>(bytes, out);
    case PgReading::float4:
      if (bytes.size() != 4) return false;
      append_float_server_text(std::bit_cast<float>(read_be<std::uint32_t>(bytes)), out);
      return true;
    case PgReading::float8:
      if (bytes.size() != 8) return false;
      append_float_server_text(std::bit_cast<double>(read_be<std::uint64_t>(bytes)), out);
      return true;
    case PgReading::numeric: return append_numeric_server_text(bytes, out);
    case PgReading::text:
      out.append(bytes);
      return true;
    case PgReading::json:
      if (!bytes.empty() && bytes[0] == '\x01') bytes.remove_prefix(1);  // jsonb's format version
      out.append(bytes);
      return true;
    case PgReading::uuid:
      if (bytes.size() != 16) return false;
      append_uuid(out, bytes);
      return true;
    case PgReading::date: return append_binary_date(bytes, out);
    case PgReading::time: return append_binary_time(bytes, false, out);
    case PgReading::timetz: return append_binary_time(bytes, true, out);
    case PgReading::timestamp: return append_server_timestamp(bytes, false, out);
    case PgReading::timestamptz: return append_server_timestamp(bytes, true, out);
    case PgReading::bytea:
      append_server_bytea(bytes, out);
      return true;
    case PgReading::interval: return append_binary_interval(bytes, out);
    case PgReading::internal_char: return append_binary_char(bytes, out);
    case PgReading::money: return false;  // its text depends on lc_monetary: read in the text format
    case PgReading::inet: return append_binary_inet(bytes, out);
    case PgReading::macaddr: return append_binary_macaddr(bytes, 6, out);
    case PgReading::macaddr8: return append_binary_macaddr(bytes, 8, out);
    case PgReading::bits: return append_binary_bits(bytes, out);
    case PgReading::pg_lsn: return append_binary_pg_lsn(bytes, out);
    case PgReading::tid: return append_binary_tid(bytes, out);
    case PgReading::array: return append_binary_array(context, bytes, false, out, depth);
    case PgReading::vector: return append_binary_array(context, bytes, true, out, depth);
    case PgReading::range: return append_binary_range(context, type.inner, bytes, out, depth);
    case PgReading::multirange: return append_binary_multirange(context, type.inner, bytes, out, depth);
    case PgReading::domain: return append_value_text(context, type_in(context, type.inner), bytes, out, depth + 1);
    case PgReading::geometric: return append_binary_geometric(type.inner, bytes, out);
    case PgReading::record: return append_binary_record(context, bytes, out, depth);
    case PgReading::tsvector: return append_binary_tsvector(bytes, out);
    case PgReading::server_text: return false;
  }
  return false;
}

}  // namespace postgres_detail

}  // namespace ostrafel::db
