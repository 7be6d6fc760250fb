/*
 * Turns one PostgreSQL cell, in the server's text or binary form, into a single value on a
 * CellSink. A type OID is mapped to a PgReading, and the reading picks the writer: write_cell for
 * text, write_binary_cell for big-endian bytes. The two entry functions clear a scratch buffer, in
 * which writers build text before handing it to the sink. A writer that can't express its input,
 * such as an infinite binary date or a malformed array, returns false, and the entry function
 * sends null. Writers therefore have to finish their checks before touching the sink, or a cell
 * would get two values.
 */
#include "src/db/postgres_cells.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace ostrafel::db {

namespace {

// Type OIDs of the built-in types that have a reading of their own.
enum : std::uint32_t {
  // PostgreSQL fixes these numbers for its built-in types, so they are the same in every database
  // and must not be renumbered.
  kBoolOid = 16,
  kByteaOid = 17,
  kCharOid = 18,
  kNameOid = 19,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kTextOid = 25,
  kOidOid = 26,
  kJsonOid = 114,
  kFloat4Oid = 700,
  kFloat8Oid = 701,
  kUnknownOid = 705,
  kBpcharOid = 1042,
  kVarcharOid = 1043,
  kDateOid = 1082,
  kTimeOid = 1083,
  kTimestampOid = 1114,
  kTimestamptzOid = 1184,
  kIntervalOid = 1186,
  // An array type has an OID of its own, apart from that of its element. The binary array header
  // names the element's OID, which is why append_array_element switches on the element constants
  // and not on these.
  kBoolArrayOid = 1000,
  kNameArrayOid = 1003,
  kInt2ArrayOid = 1005,
  kInt4ArrayOid = 1007,
  kTextArrayOid = 1009,
  kBpcharArrayOid = 1014,
  kVarcharArrayOid = 1015,
  kInt8ArrayOid = 1016,
  kOidArrayOid = 1028,
  kUuidArrayOid = 2951,
  kTimetzOid = 1266,
  kNumericOid = 1700,
  kUuidOid = 2950,
  kJsonbOid = 3802,
};

// Leaves the text untouched when the suffix is absent, so callers can use the result as a plain
// flag.
bool consume_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

// A year written with " BC" counts back from 1 BC, which is year 0.
void apply_era(CivilDate& date, bool before_christ) {
  // 1 BC becomes year 0 and 44 BC becomes -43, the count without a gap that the day arithmetic in
  // write_timestamptz needs.
  if (before_christ) date.year = 1 - date.year;
}

// "+05", "-03:30", "+00:53:28": the offset east of UTC in seconds.
std::optional<std::int32_t> read_utc_offset(std::string_view& text) {
  // A sign is required, and minutes and seconds are optional. The view moves on only when the
  // offset is read in full, so the caller can tell from what is left whether anything follows it.
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const bool negative = text.front() == '-';
  std::string_view rest = text.substr(1);
  std::int32_t seconds = 0;
  // The weight of the current part goes from 3600 to 60 to 1. "-03:30" adds 3 * 3600 and 30 * 60
  // to 12600 and returns -12600.
  std::int32_t unit = 3600;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (rest.empty() || rest.front() != ':') break;
      rest.remove_prefix(1);
    }
    if (rest.size() < 2 || rest[0] < '0' || rest[0] > '9' || rest[1] < '0' || rest[1] > '9') {
      return std::nullopt;
    }
    seconds += ((rest[0] - '0') * 10 + (rest[1] - '0')) * unit;
    rest.remove_prefix(2);
    unit /= 60;
  }
  text = rest;
  return negative ? -seconds : seconds;
}

bool write_date(std::string_view value, CellSink& sink, std::string& out) {
  // The era stands at the very end, after any time and offset, so it has to come off before the
  // rest is read from the front.
  const bool bc = consume_suffix(value, " BC");
  auto date = read_iso_date(value);
  if (!date || !value.empty()) return false;
  apply_era(*date, bc);
  append_date_text(out, *date);
  sink.text(out);
  return true;
}

// With an offset, as in timetz, the offset must be well formed but is left out of the text: the
// local time is written without a shift.
bool write_time(std::string_view value, bool with_offset, CellSink& sink, std::string& out) {
  // The end of the day is a time of its own.
  if (value.starts_with("24:00:00")) {
    // Nothing but an offset may follow the end of the day, so "24:00:00.5" fails and the cell
    // becomes null.
    std::string_view rest = value.substr(8);
    if (with_offset && !read_utc_offset(rest)) return false;
    if (!rest.empty()) return false;
    sink.text("24:00:00");
    return true;
  }
  auto time = read_iso_time(value);
  if (!time) return false;
  if (with_offset && !read_utc_offset(value)) return false;
  if (!value.empty()) return false;
  append_time_text(out, *time);
  sink.text(out);
  return true;
}

bool write_timestamp(std::string_view value, CellSink& sink, std::string& out) {
  const bool bc = consume_suffix(value, " BC");
  auto date = read_iso_date(value);
  // A date alone is not enough here: the space must follow, and it is removed before the time is
  // read.
  if (!date || value.empty() || value.front() != ' ') return false;
  value.remove_prefix(1);
  auto time = read_iso_time(value);
  if (!time || !value.empty()) return false;
  apply_era(*date, bc);
  append_datetime_text(out, *date, *time);
  sink.text(out);
  return true;
}

bool write_timestamptz(std::string_view value, CellSink& sink, std::string& out) {
  const bool bc = consume_suffix(value, " BC");
  auto date = read_iso_date(value);
  if (!date || value.empty() || value.front() != ' ') return false;
  value.remove_prefix(1);
  auto time = read_iso_time(value);
  if (!time) return false;
  auto offset = read_utc_offset(value);
  if (!offset || !value.empty()) return false;
  apply_era(*date, bc);
  // The instant in UTC. A leap second keeps its 60 only when no shift moves it.
  const std::int64_t local_seconds =
      days_from_civil(*date) * 86400 + time->hour * 3600 + time->minute * 60 + std::min(time->second, 59u);
  // An offset east of UTC is subtracted: 2024-01-01 00:30:00+02 loses 7200 seconds and becomes
  // 2023-12-31 22:30:00, so the date can change too.
  const std::int64_t utc = local_seconds - *offset;
  // Rounds down, where plain division would round toward zero. For utc = -1 it gives day -1, and
  // in_day is then 86399, or 23:59:59 on 1969-12-31. Without this, in_day would be negative before
  // 1970 and break the unsigned casts.
  const std::int64_t days = utc >= 0 ? utc / 86400 : -((-utc + 86399) / 86400);
  const std::int64_t in_day = utc - days * 86400;
  TimeOfDay utc_time{static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                     static_cast<unsigned>(in_day % 60), time->nanos};
  // The second was capped at 59 for the arithmetic, so the 60 is put back here when the offset is
  // zero.
  if (time->second == 60 && *offset == 0) utc_time.second = 60;
  append_offset_datetime_text(out, civil_from_days(days), utc_time, 0);
  sink.text(out);
  return true;
}

bool write_uuid(std::string_view value, CellSink& sink, std::string& out) {
  if (value.size() != 36) return false;
  // Works on a copy because letters are folded to lower case in place, which gives the same form
  // as append_uuid. Folding comes before the check, so that check needs only the lower-case range.
  out.assign(value);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  sink.text(out);
  return true;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// bytea arrives as "\x0aff" (bytea_output hex) or in the escape form, which a
// session may have chosen with SET bytea_output.
bool write_bytea(std::string_view value, CellSink& sink, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.assign("0x");
  // The prefix tells the two forms apart. In the escape form a backslash is followed by another
  // backslash or by octal digits, never by an x.
  if (value.starts_with("\\x")) {
    value.remove_prefix(2);
    // Two digits make one byte, so an odd count means a damaged value. An empty bytea passes and
    // is written as "0x".
    if (value.size() % 2 != 0) return false;
    out.reserve(2 + value.size());
    for (char c : value) {
      if (!hex_digit(c)) return false;
      // In ASCII the digits and capitals stand below 'a', so the comparison changes just the
      // lower-case letters.
      out.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    sink.text(out);
    return true;
  }
  for (std::size_t i = 0; i < value.size();) {
    unsigned char byte;
    // Three forms are possible: a byte that stands for itself, a doubled backslash, or a backslash
    // with three octal digits. The value a\012 gives 0x61 and then 0 * 64 + 1 * 8 + 2 = 10,
    // written as 0x610A.
    if (value[i] != '\\') {
      byte = static_cast<unsigned char>(value[i]);
      i += 1;
    } else if (i + 1 < value.size() && value[i + 1] == '\\') {
      byte = '\\';
      i += 2;
    } else if (i + 3 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '3' && value[i + 2] >= '0' &&
               value[i + 2] <= '7' && value[i + 3] >= '0' && value[i + 3] <= '7') {
      // The first digit was held to 0 to 3, so the largest sum is 3 * 64 + 7 * 8 + 7 = 255 and
      // fits the byte.
      byte = static_cast<unsigned char>((value[i + 1] - '0') * 64 + (value[i + 2] - '0') * 8 + (value[i + 3] - '0'));
      i += 4;
    } else {
      return false;
    }
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  sink.text(out);
  return true;
}

// Returns false for a value it can't read and leaves the null to postgres_cell_to_json. Matching
// is strict: most writers refuse text left over after the part they understood.
bool write_cell(PgReading reading, std::string_view value, CellSink& sink, std::string& out) {
  switch (reading) {
    case PgReading::boolean:
      if (value == "t") {
        sink.boolean(true);
      } else if (value == "f") {
        sink.boolean(false);
      } else {
        return false;
      }
      return true;
    case PgReading::int2:
    case PgReading::int4:
    case PgReading::int8:
      return write_signed_text(value, sink);
    case PgReading::float4:
      return write_float4_text(value, sink);
    case PgReading::float8:
      return write_float8_text(value, sink);
    case PgReading::numeric:
      return write_decimal_text(value, sink);
    // For these readings the server's text is already the result, so it goes to the sink directly
    // and the scratch buffer stays empty.
    case PgReading::text:
    case PgReading::interval:
    case PgReading::oid:
    case PgReading::internal_char:
    case PgReading::array:
    case PgReading::server_text:
      sink.text(value);
      return true;
    case PgReading::uuid:
      return write_uuid(value, sink, out);
    case PgReading::date:
      return write_date(value, sink, out);
    case PgReading::time:
      return write_time(value, false, sink, out);
    case PgReading::timetz:
      return write_time(value, true, sink, out);
    case PgReading::timestamp:
      return write_timestamp(value, sink, out);
    case PgReading::timestamptz:
      return write_timestamptz(value, sink, out);
    case PgReading::json: {
      auto parsed = parse_json_cell(value);
      if (!parsed) return false;
      sink.json(std::move(*parsed));
      return true;
    }
    case PgReading::bytea:
      return write_bytea(value, sink, out);
  }
  // A reading without a case above ends here, and its cell becomes null.
  return false;
}


// ---- Binary values -------------------------------------------------------
// Big-endian integers; dates count days and timestamps microseconds from
// 2000-01-01; the largest and smallest values stand for infinity.

constexpr std::int64_t kPgEpochDaysFrom1970 = 10957;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// Reads sizeof(T) bytes from the given position without checking that they exist, so each caller
// has to test the size first. The value is built unsigned and cast at the end: the bytes FF FE
// give 0xFFFE, which as an int16 is -2.
template <typename T>
T read_be(std::string_view bytes, std::size_t at = 0) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    v = static_cast<std::make_unsigned_t<T>>((v << 8) | static_cast<unsigned char>(bytes[at + i]));
  }
  return static_cast<T>(v);
}

// A time of day from microseconds since midnight (the end of the day, 24:00:00, included).
TimeOfDay time_from_micros(std::int64_t micros) {
  // 3,723,500,000 microseconds split into 1 hour, 2 minutes, 3 seconds and 500,000,000
  // nanoseconds. The hour isn't reduced modulo 24, so a full day comes out as hour 24.
  return TimeOfDay{static_cast<unsigned>(micros / 3'600'000'000), static_cast<unsigned>(micros / 60'000'000 % 60),
                   static_cast<unsigned>(micros / 1'000'000 % 60),
                   static_cast<std::uint32_t>(micros % 1'000'000) * 1000};
}

// The size is 8 for time and 12 for timetz. In both the first 8 bytes hold the microseconds; the
// zone offset in the last 4 of a timetz is not read, in line with write_time.
bool write_binary_time(std::string_view value, std::size_t size, CellSink& sink, std::string& out) {
  if (value.size() != size) return false;
  const auto micros = read_be<std::int64_t>(value);
  // The upper limit is included because 24:00:00 is a valid time of day.
  if (micros < 0 || micros > kMicrosPerDay) return false;
  append_time_text(out, time_from_micros(micros));
  sink.text(out);
  return true;
}

bool write_binary_timestamp(std::string_view value, bool with_offset, CellSink& sink, std::string& out) {
  if (value.size() != 8) return false;
  const auto micros = read_be<std::int64_t>(value);
  if (micros == INT64_MAX || micros == INT64_MIN) return false;  // infinity
  std::int64_t days = micros / kMicrosPerDay;
  std::int64_t in_day = micros % kMicrosPerDay;
  // Division rounds toward zero, so a moment before 2000 leaves a negative remainder. For -1
  // microsecond, days 0 and in_day -1 become days -1 and in_day 86,399,999,999, which is
  // 1999-12-31 23:59:59.999999.
  if (in_day < 0) {
    in_day += kMicrosPerDay;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days + kPgEpochDaysFrom1970);
  if (with_offset) {
    // The binary value of a timestamptz is already in UTC, so it is written with offset 0 and no
    // shift, unlike the text form.
    append_offset_datetime_text(out, date, time_from_micros(in_day), 0);
  } else {
    append_datetime_text(out, date, time_from_micros(in_day));
  }
  sink.text(out);
  return true;
}

// numeric: digit count, weight of the first digit (in powers of 10000),
// sign, display scale, then the base-10000 digits. Written in the form of
// decimal_text: the server's digits with the display scale, zero as "0", and
// the exponent form past five zeros after the point.
bool write_binary_numeric(std::string_view value, CellSink& sink, std::string& out) {
  if (value.size() < 8) return false;
  const auto ndigits = read_be<std::int16_t>(value, 0);
  const auto weight = read_be<std::int16_t>(value, 2);
  const auto sign = read_be<std::uint16_t>(value, 4);
  const auto dscale = read_be<std::uint16_t>(value, 6);
  // The length must match the digit count exactly, so the digit reads below stay inside the value.
  if (ndigits < 0 || value.size() != 8 + 2 * static_cast<std::size_t>(ndigits)) return false;
  if (sign != 0x0000 && sign != 0x4000) return false;  // NaN, infinities
  // append_group writes four decimal places per group; a group of 10000 or more would give a
  // character that is not a digit.
  for (int i = 0; i < ndigits; ++i) {
    if (read_be<std::uint16_t>(value, 8 + 2 * static_cast<std::size_t>(i)) >= 10000) return false;
  }
  // Groups outside the stored ones count as zero, since the server drops zero groups at either
  // end. A negative index occurs for small values: 0.00001234 has weight -2, so its first group
  // after the point is index -1.
  const auto digit = [&](int index) -> unsigned {
    if (index < 0 || index >= ndigits) return 0;
    return read_be<std::uint16_t>(value, 8 + 2 * static_cast<std::size_t>(index));
  };
  // All decimal digits from the first significant one down to the display
  // scale, and how many of them stand after the point.
  std::string& digits = out;
  const auto append_group = [&](unsigned d) {
    const char group[4] = {static_cast<char>('0' + d / 1000), static_cast<char>('0' + d / 100 % 10),
                           static_cast<char>('0' + d / 10 % 10), static_cast<char>('0' + d % 10)};
    digits.append(group, 4);
  };
  // For 12345.6 the groups are 1, 2345 and 6000 with weight 1 and scale 1. This loop writes
  // "00012345", so whole is 8. With a negative weight it writes nothing and whole is 0.
  for (int i = 0; i <= weight; ++i) append_group(digit(i));
  const std::size_t whole = digits.size();
  for (int i = weight + 1; digits.size() < whole + dscale; ++i) append_group(digit(i));
  // The last group may run past the display scale: "000123456000" is cut to 8 + 1 digits,
  // "000123456". The position of the point is then known from the scale alone.
  digits.resize(whole + dscale);
  const std::size_t first = digits.find_first_not_of('0');
  // With zeros alone there is no significant digit to start from, so 0 and 0.00 are both written
  // as "0".
  if (first == std::string::npos) {
    sink.text("0");
    return true;
  }
  const std::size_t count = digits.size() - first;
  const std::size_t scale = dscale;
  // The text follows the digits in the same buffer, reserved up front so
  // that the digits stay in place.
  const std::size_t start = digits.size();
  // significant is a view into this same buffer, so a reallocation during the appends would leave
  // it dangling. The 32 spare bytes cover the sign, the point, and either up to five zeros or the
  // exponent.
  digits.reserve(start + count + 32);
  const std::string_view significant(digits.data() + first, count);
  if (sign == 0x4000) digits.push_back('-');
  // scale - count is the number of zeros right after the point. For 0.0000001 the scale is 7 and
  // the count 1, so six zeros choose this form, and the exponent 1 - 1 - 7 gives "1E-7".
  if (scale > count + 5) {
    digits.push_back(significant[0]);
    if (count > 1) digits.append(".").append(significant.substr(1));
    fmt::format_to(std::back_inserter(digits), "E{}",
                   static_cast<std::int64_t>(count) - 1 - static_cast<std::int64_t>(scale));
  } else if (count <= scale) {
    // Here the value is below 1: 0.0001 has scale 4 and count 1, so three zeros go in before the
    // 1.
    digits.append("0.").append(scale - count, '0').append(significant);
  } else {
    // The last scale digits go after the point: "123456" with scale 1 splits into "12345" and "6".
    digits.append(significant.substr(0, count - scale));
    if (scale > 0) digits.append(".").append(significant.substr(count - scale));
  }
  sink.text(std::string_view(digits).substr(start));
  return true;
}

// Reads 16 bytes unchecked, so callers test the size. Hyphens before bytes 4, 6, 8 and 10 give
// groups of 8, 4, 4, 4 and 12 digits.
void append_uuid(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
}

// The default interval style: "1 year 2 mons", "-3 days +04:05:06.5",
// "00:00:00" for a zero interval.
bool write_binary_interval(std::string_view value, CellSink& sink, std::string& out) {
  if (value.size() != 16) return false;
  std::int64_t micros = read_be<std::int64_t>(value, 0);
  const auto days = read_be<std::int32_t>(value, 8);
  const auto months = read_be<std::int32_t>(value, 12);
  bool is_zero = true;
  bool is_before = false;
  // Zero parts are skipped. A positive part gets a plus sign when the part written before it was
  // negative, as the server does. The plural is used for every number but 1, so -1 gives "-1
  // years".
  const auto add_part = [&](std::int64_t n, std::string_view unit) {
    if (n == 0) return;
    fmt::format_to(std::back_inserter(out), "{}{}{} {}{}", is_zero ? "" : " ", is_before && n > 0 ? "+" : "", n, unit,
                   n != 1 ? "s" : "");
    is_before = n < 0;
    is_zero = false;
  };
  // Division and remainder both round toward zero, so the two parts share a sign: -14 months
  // become -1 and -2.
  add_part(months / 12, "year");
  add_part(months % 12, "mon");
  add_part(days, "day");
  // The time is written when it isn't zero, or when no other part was, so that a zero interval
  // still has a text.
  if (is_zero || micros != 0) {
    const bool minus = micros < 0;
    // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64, whose
    // negation doesn't fit in an int64.
    const std::uint64_t magnitude = minus ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
    const std::uint64_t fraction = magnitude % 1'000'000;
    fmt::format_to(std::back_inserter(out), "{}{}{:02}:{:02}:{:02}", is_zero ? "" : " ",
                   minus ? "-" : (is_before ? "+" : ""), magnitude / 3'600'000'000, magnitude / 60'000'000 % 60,
                   magnitude / 1'000'000 % 60);
    if (fraction != 0) {
      // The padding to six places keeps the leading zeros: 5000 microseconds become "005000" and,
      // once trimmed, ".005". The trimming loop ends because the fraction is not zero.
      std::string digits = fmt::format("{:06}", fraction);
      while (digits.back() == '0') digits.pop_back();
      out.append(".").append(digits);
    }
  }
  sink.text(out);
  return true;
}

// "char": one byte; the server writes a byte above 0x7F in octal.
bool write_binary_char(std::string_view value, CellSink& sink, std::string& out) {
  if (value.size() > 1) return false;
  // An empty value and a zero byte both give an empty text.
  const unsigned char c = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
  if (c >= 0x80) {
    // The byte 0xE9 is 233, or 351 in octal, and is written as a backslash and 351. Sent raw, a
    // lone byte above 0x7F would not be valid UTF-8.
    fmt::format_to(std::back_inserter(out), "\\{:03o}", c);
  } else if (c != 0) {
    out.push_back(static_cast<char>(c));
  }
  sink.text(out);
  return true;
}

// The decimal digits of a big-endian integer of exactly sizeof(T) bytes.
template <typename T>
bool append_binary_number(std::string_view bytes, std::string& out) {
  if (bytes.size() != sizeof(T)) return false;
  fmt::format_to(std::back_inserter(out), "{}", read_be<T>(bytes));
  return true;
}

// One element of an array in the server's text form, quoted where the array
// syntax needs it.
bool append_array_element(std::uint32_t type_oid, std::string_view bytes, std::string& out) {
  // Covers the element types of the arrays listed in postgres_reading_for_type. An array type
  // added there needs its element here too, because one refused element makes the whole binary
  // array null.
  switch (type_oid) {
    case kBoolOid:
      if (bytes.size() != 1) return false;
      out.push_back(bytes[0] != 0 ? 't' : 'f');
      return true;
    case kInt2Oid: return append_binary_number<std::int16_t>(bytes, out);
    case kInt4Oid: return append_binary_number<std::int32_t>(bytes, out);
    case kInt8Oid: return append_binary_number<std::int64_t>(bytes, out);
    case kOidOid: return append_binary_number<std::uint32_t>(bytes, out);
    case kUuidOid:
      if (bytes.size() != 16) return false;
      append_uuid(out, bytes);
      return true;
    case kTextOid:
    case kVarcharOid:
    case kBpcharOid:
    case kNameOid: {
      const auto needs_quotes = [](std::string_view t) {
        // An empty string would vanish between commas, and the bare word null in any case would
        // read as a missing element, so both are quoted. Setting bit 0x20 turns a capital letter
        // into its lower-case form.
        if (t.empty() || (t.size() == 4 && (t[0] | 0x20) == 'n' && (t[1] | 0x20) == 'u' && (t[2] | 0x20) == 'l' &&
                          (t[3] | 0x20) == 'l')) {
          return true;
        }
        return t.find_first_of("{}\",\\ \t\n\r\v\f") != std::string_view::npos;
      };
      if (!needs_quotes(bytes)) {
        out.append(bytes);
        return true;
      }
      out.push_back('"');
      for (char c : bytes) {
        // Quotes and backslashes inside quotes need a backslash in front, or the element would
        // seem to end early.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back('"');
      return true;
    }
    default: return false;
  }
}

// An array: dimension count, a has-nulls flag, the element type, a size and
// lower bound per dimension, then each element as a length (-1 for NULL)
// and its bytes. Written as the server writes it: "{{1,2},{3,NULL}}", with
// "[0:1]=" in front when a lower bound is not 1.
bool write_binary_array(std::string_view value, CellSink& sink, std::string& out) {
  // The 12 bytes are three 4-byte fields. The flag at offset 4 isn't read, since each NULL shows
  // in its own element's length.
  if (value.size() < 12) return false;
  const auto ndim = read_be<std::int32_t>(value, 0);
  const auto element_type = read_be<std::uint32_t>(value, 8);
  constexpr int kMaxDimensions = 6;  // the server's own limit
  if (ndim < 0 || ndim > kMaxDimensions || value.size() < 12 + 8 * static_cast<std::size_t>(ndim)) return false;
  // An array without dimensions has no elements and no bounds, and the loops below rely on at
  // least one dimension.
  if (ndim == 0) {
    sink.text("{}");
    return true;
  }
  std::int64_t sizes[kMaxDimensions];
  std::int64_t total = 1;
  bool default_bounds = true;
  for (int d = 0; d < ndim; ++d) {
    sizes[d] = read_be<std::int32_t>(value, 12 + 8 * static_cast<std::size_t>(d));
    const auto lower = read_be<std::int32_t>(value, 16 + 8 * static_cast<std::size_t>(d));
    if (sizes[d] <= 0) return false;
    total *= sizes[d];
    // Testing after every dimension also keeps the product from overflowing, because total is
    // never larger than the value's size when it is multiplied by the next 32-bit size.
    if (total > static_cast<std::int64_t>(value.size())) return false;  // each element takes 4 bytes at least
    default_bounds = default_bounds && lower == 1;
  }
  if (!default_bounds) {
    // One bound that isn't 1 makes all dimensions appear. Lower bound 0 with size 2 gives "[0:1]";
    // the sum is taken in 64 bits so that a large lower bound can't overflow.
    for (int d = 0; d < ndim; ++d) {
      const auto lower = read_be<std::int32_t>(value, 16 + 8 * static_cast<std::size_t>(d));
      fmt::format_to(std::back_inserter(out), "[{}:{}]", lower, static_cast<std::int64_t>(lower) + sizes[d] - 1);
    }
    out.push_back('=');
  }
  std::size_t at = 12 + 8 * static_cast<std::size_t>(ndim);
  // counters[d] is the number of finished items in dimension d of the group now open. Elements
  // come with the last dimension changing fastest, so it is the one counted after each element.
  std::int64_t counters[kMaxDimensions] = {};
  for (int d = 0; d < ndim; ++d) out.push_back('{');
  for (std::int64_t n = 0; n < total; ++n) {
    if (n > 0) {
      // Close the dimensions that just filled up, then open them again.
      int d = ndim - 1;
      int closed = 0;
      // With sizes 2 and 2, before the third element counters[1] is 2: it returns to 0,
      // counters[0] becomes 1, and "},{" is written. The loop stops at dimension 0, whose brace is
      // closed after the last element.
      while (d > 0 && counters[d] == sizes[d]) {
        counters[d] = 0;
        ++counters[d - 1];
        --d;
        ++closed;
      }
      out.append(static_cast<std::size_t>(closed), '}');
      out.push_back(',');
      out.append(static_cast<std::size_t>(closed), '{');
    }
    // Checked anew for each element, since the lengths come from the value itself. It also ensures
    // that value.size() - at doesn't wrap around below.
    if (value.size() < at + 4) return false;
    const auto length = read_be<std::int32_t>(value, at);
    at += 4;
    if (length == -1) {
      // Written without quotes, which sets it apart from a text element holding the word NULL.
      out.append("NULL");
    } else {
      if (length < 0 || value.size() - at < static_cast<std::size_t>(length)) return false;
      if (!append_array_element(element_type, value.substr(at, static_cast<std::size_t>(length)), out)) return false;
      at += static_cast<std::size_t>(length);
    }
    ++counters[ndim - 1];
  }
  for (int d = 0; d < ndim; ++d) out.push_back('}');
  // Bytes left over mean that the header and the elements disagree, so the array is refused before
  // the sink sees it.
  if (at != value.size()) return false;
  sink.text(out);
  return true;
}

// The counterpart of write_cell for binary values. Cases that call read_be directly test the exact
// size first, because read_be doesn't.
bool write_binary_cell(PgReading reading, std::string_view value, CellSink& sink, std::string& out) {
  switch (reading) {
    case PgReading::boolean:
      if (value.size() != 1) return false;
      sink.boolean(value[0] != 0);
      return true;
    case PgReading::int2:
      if (value.size() != 2) return false;
      sink.integer(read_be<std::int16_t>(value));
      return true;
    case PgReading::int4:
      if (value.size() != 4) return false;
      sink.integer(read_be<std::int32_t>(value));
      return true;
    case PgReading::int8:
      if (value.size() != 8) return false;
      sink.integer(read_be<std::int64_t>(value));
      return true;
    case PgReading::float4: {
      if (value.size() != 4) return false;
      const float f = std::bit_cast<float>(read_be<std::uint32_t>(value));
      // JSON has no number for NaN or infinity, so these become null. Widening a finite float to
      // double is exact.
      if (!std::isfinite(f)) return false;
      sink.floating(static_cast<double>(f));
      return true;
    }
    case PgReading::float8: {
      if (value.size() != 8) return false;
      const double d = std::bit_cast<double>(read_be<std::uint64_t>(value));
      if (!std::isfinite(d)) return false;
      sink.floating(d);
      return true;
    }
    case PgReading::numeric:
      return write_binary_numeric(value, sink, out);
    case PgReading::text:
    case PgReading::server_text:
      sink.text(value);
      return true;
    case PgReading::uuid:
      if (value.size() != 16) return false;
      append_uuid(out, value);
      sink.text(out);
      return true;
    case PgReading::date: {
      if (value.size() != 4) return false;
      const auto days = read_be<std::int32_t>(value);
      if (days == INT32_MAX || days == INT32_MIN) return false;  // infinity
      // The epoch constant is 64 bits wide, so the sum can't overflow even for days near the int32
      // limits.
      append_date_text(out, civil_from_days(days + kPgEpochDaysFrom1970));
      sink.text(out);
      return true;
    }
    case PgReading::time:
      return write_binary_time(value, 8, sink, out);
    case PgReading::timetz:
      return write_binary_time(value, 12, sink, out);
    case PgReading::timestamp:
      return write_binary_timestamp(value, false, sink, out);
    case PgReading::timestamptz:
      return write_binary_timestamp(value, true, sink, out);
    // json and jsonb share this case. A JSON text can't begin with the byte 1, so removing it
    // affects just jsonb.
    case PgReading::json: {
      // jsonb starts with its format version, 1.
      if (!value.empty() && value[0] == '\x01') value.remove_prefix(1);
      auto parsed = parse_json_cell(value);
      if (!parsed) return false;
      sink.json(std::move(*parsed));
      return true;
    }
    case PgReading::bytea:
      out = hex_literal({reinterpret_cast<const unsigned char*>(value.data()), value.size()});
      sink.text(out);
      return true;
    case PgReading::interval:
      return write_binary_interval(value, sink, out);
    case PgReading::oid:
      if (!append_binary_number<std::uint32_t>(value, out)) return false;
      sink.text(out);
      return true;
    case PgReading::internal_char:
      return write_binary_char(value, sink, out);
    case PgReading::array:
      return write_binary_array(value, sink, out);
  }
  return false;
}

}  // namespace

bool postgres_reads_binary(std::uint32_t type_oid) {
  // Every reading but server_text counts as binary, so a reading newly returned by
  // postgres_reading_for_type also needs a case in write_binary_cell, or its cells would become
  // null.
  return postgres_reading_for_type(type_oid) != PgReading::server_text;
}

void postgres_binary_cell_to_json(PgReading reading, std::string_view value, CellSink& sink, std::string& scratch) {
  // Most writers append to the buffer, and write_binary_numeric counts its digits from the start,
  // so text left from an earlier cell would end up in this one.
  scratch.clear();
  if (!write_binary_cell(reading, value, sink, scratch)) sink.null();
}

// An OID not listed gets server_text, which passes the server's text on as it is.
PgReading postgres_reading_for_type(std::uint32_t type_oid) {
  switch (type_oid) {
    case kBoolOid: return PgReading::boolean;
    case kInt2Oid: return PgReading::int2;
    case kInt4Oid: return PgReading::int4;
    case kInt8Oid: return PgReading::int8;
    case kFloat4Oid: return PgReading::float4;
    case kFloat8Oid: return PgReading::float8;
    case kNumericOid: return PgReading::numeric;
    case kTextOid:
    case kVarcharOid:
    case kBpcharOid:
    case kNameOid:
    case kUnknownOid: return PgReading::text;
    case kUuidOid: return PgReading::uuid;
    case kDateOid: return PgReading::date;
    case kTimeOid: return PgReading::time;
    case kTimetzOid: return PgReading::timetz;
    case kTimestampOid: return PgReading::timestamp;
    case kTimestamptzOid: return PgReading::timestamptz;
    case kJsonOid:
    case kJsonbOid: return PgReading::json;
    case kByteaOid: return PgReading::bytea;
    case kIntervalOid: return PgReading::interval;
    case kOidOid: return PgReading::oid;
    case kCharOid: return PgReading::internal_char;
    case kBoolArrayOid:
    case kNameArrayOid:
    case kInt2ArrayOid:
    case kInt4ArrayOid:
    case kTextArrayOid:
    case kBpcharArrayOid:
    case kVarcharArrayOid:
    case kInt8ArrayOid:
    case kOidArrayOid:
    case kUuidArrayOid: return PgReading::array;
    default: return PgReading::server_text;
  }
}

void postgres_cell_to_json(PgReading reading, std::string_view value, CellSink& sink, std::string& scratch) {
  scratch.clear();
  // A value its writer refuses becomes null here, so one unreadable cell doesn't stop the others.
  if (!write_cell(reading, value, sink, scratch)) sink.null();
}

}  // namespace ostrafel::db
