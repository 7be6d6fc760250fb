/*
 * Turns PostgreSQL column values, in the server's text form or in its binary wire form, into calls
 * on a CellSink, and keeps a catalogue that says how each type OID is to be read. The two entry
 * points at the end clear a scratch string, pass it to write_cell or write_binary_cell, and write
 * a null when these answer false. Scalars have writers of their own; in binary form, containers
 * and the rarer types are rebuilt as the server's text by append_value_text, which calls itself
 * for elements, bounds and fields. PgTypeCatalogue looks up built-in types first and learned ones
 * second, and its walk over nested types answers whether a type can be read in binary and which
 * OIDs are still unknown.
 */
#include "src/db/postgres/cells.hpp"

#include <fmt/format.h>

#include <algorithm>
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
  kTimetzOid = 1266,
  kNumericOid = 1700,
  kUuidOid = 2950,
  kJsonbOid = 3802,
  kTidOid = 27,
  kXidOid = 28,
  kCidOid = 29,
  kInt2VectorOid = 22,
  kOidVectorOid = 30,
  kCidrOid = 650,
  kMacaddr8Oid = 774,
  kMoneyOid = 790,
  kMacaddrOid = 829,
  kInetOid = 869,
  kBitOid = 1560,
  kVarbitOid = 1562,
  kRefcursorOid = 1790,
  kPgLsnOid = 3220,
  kXid8Oid = 5069,
  kPointOid = 600,
  kLsegOid = 601,
  kPathOid = 602,
  kBoxOid = 603,
  kPolygonOid = 604,
  kLineOid = 628,
  kCircleOid = 718,
  kTsvectorOid = 3614,
  kXmlOid = 142,
  kVoidOid = 2278,
  kRecordOid = 2249,
};

// Leaves text untouched when the suffix is not there, so a caller can go on parsing the same view
// in either case.
bool consume_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

// A year written with " BC" counts back from 1 BC, which is year 0.
void apply_era(CivilDate& date, bool before_christ) {
  // The year has to be changed before any day arithmetic: "44 BC" is read as year 44 and becomes 1
  // - 44 = -43, and "1 BC" becomes 0.
  if (before_christ) date.year = 1 - date.year;
}

// "+05", "-03:30", "+00:53:28": the offset east of UTC in seconds.
std::optional<std::int32_t> read_utc_offset(std::string_view& text) {
  // The sign is required and text moves forward only on success, so a failed read leaves the
  // caller's view as it was. Hours must be there; minutes and seconds are optional. "-03:30" gives
  // 3 * 3600 + 30 * 60 = 12600 and then, for the sign, -12600.
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const bool negative = text.front() == '-';
  std::string_view rest = text.substr(1);
  std::int32_t seconds = 0;
  // Goes 3600, 60, 1 as it is divided by 60 after each part, so one loop reads hours, minutes and
  // seconds.
  std::int32_t unit = 3600;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      // Without a colon the offset ends here. Whatever follows stays in text, and the callers
      // reject it when they check that nothing is left.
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
  // The era stands at the very end of the value, so it has to come off first; otherwise it would
  // be left over after the date and fail the check for an empty rest.
  const bool bc = consume_suffix(value, " BC");
  auto date = read_iso_date(value);
  if (!date || !value.empty()) return false;
  apply_era(*date, bc);
  append_date_text(out, *date);
  sink.text(out);
  return true;
}

// With with_offset set, the offset has to be well formed but is then dropped: "13:45:00+05" is
// shown as the time alone. The text is appended to out and all of out is sent, so out must be
// empty on entry here and in the writers below.
bool write_time(std::string_view value, bool with_offset, CellSink& sink, std::string& out) {
  // The end of the day is a time of its own.
  if (value.starts_with("24:00:00")) {
    // Eight is the length of "24:00:00". What follows may be an offset for timetz and nothing
    // else, so "24:00:00.5" fails at the check for an empty rest.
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
  // Date and time are parted by exactly one space, which is removed by hand because the time
  // reader starts at the hour. A date with nothing after it fails too.
  if (!date || value.empty() || value.front() != ' ') return false;
  value.remove_prefix(1);
  auto time = read_iso_time(value);
  if (!time || !value.empty()) return false;
  apply_era(*date, bc);
  append_datetime_text(out, *date, *time);
  sink.text(out);
  return true;
}

// Moves the local time to UTC and writes it with offset 0. For "2024-01-01 01:30:00+05:30" the
// offset is 19800 seconds, so 5400 seconds into day 19723 become 72000 seconds into day 19722,
// which is 2023-12-31 20:00:00.
bool write_timestamptz(std::string_view value, CellSink& sink, std::string& out) {
  const bool bc = consume_suffix(value, " BC");
  auto date = read_iso_date(value);
  if (!date || value.empty() || value.front() != ' ') return false;
  value.remove_prefix(1);
  auto time = read_iso_time(value);
  if (!time) return false;
  auto offset = read_utc_offset(value);
  // Unlike in write_time, the offset is needed here for its value: without it the instant is
  // unknown, so the cell fails rather than being taken as UTC.
  if (!offset || !value.empty()) return false;
  apply_era(*date, bc);
  // The instant in UTC. A leap second keeps its 60 only when no shift moves it.
  const std::int64_t local_seconds =
      days_from_civil(*date) * 86400 + time->hour * 3600 + time->minute * 60 + std::min(time->second, 59u);
  const std::int64_t utc = local_seconds - *offset;
  // Division rounds towards zero in C++, but a day number has to round down. For utc = -1 this
  // gives -((1 + 86399) / 86400) = -1, which leaves in_day = 86399, the last second of the day
  // before; for utc = -86400 it gives -1 and in_day = 0.
  const std::int64_t days = utc >= 0 ? utc / 86400 : -((-utc + 86399) / 86400);
  const std::int64_t in_day = utc - days * 86400;
  TimeOfDay utc_time{static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                     static_cast<unsigned>(in_day % 60), time->nanos};
  // The arithmetic above counted second 60 as 59 so that it would not spill into the next minute.
  // "23:59:60+00" gets its 60 back here, while "23:59:60+01" stays at 22:59:59.
  if (time->second == 60 && *offset == 0) utc_time.second = 60;
  append_offset_datetime_text(out, civil_from_days(days), utc_time, 0);
  sink.text(out);
  return true;
}

// Accepts exactly the form of 8-4-4-4-12 hex digits and writes it in lower case, so equal uuids
// give equal text whatever case they came in.
bool write_uuid(std::string_view value, CellSink& sink, std::string& out) {
  if (value.size() != 36) return false;
  // The value is a read-only view, so the change of case is made on a copy. When a bad character
  // turns up later, the half-changed copy is not sent to the sink.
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
  // The prefix tells the two forms apart: in the escape form a backslash is followed by another
  // backslash or by octal digits, never by x. A bare prefix stands for an empty value and gives
  // "0x".
  if (value.starts_with("\\x")) {
    value.remove_prefix(2);
    if (value.size() % 2 != 0) return false;
    out.reserve(2 + value.size());
    for (char c : value) {
      if (!hex_digit(c)) return false;
      // The character is already known to be a hex digit, and in ASCII the digits and capitals
      // sort below 'a', so this one test is enough to find the letters that need raising.
      out.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    sink.text(out);
    return true;
  }
  for (std::size_t i = 0; i < value.size();) {
    unsigned char byte;
    if (value[i] != '\\') {
      byte = static_cast<unsigned char>(value[i]);
      i += 1;
    } else if (i + 1 < value.size() && value[i + 1] == '\\') {
      byte = '\\';
      i += 2;
    } else if (i + 3 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '3' && value[i + 2] >= '0' &&
               value[i + 2] <= '7' && value[i + 3] >= '0' && value[i + 3] <= '7') {
      // The first octal digit was limited to 3, so the largest escape, \377, gives 3 * 64 + 7 * 8
      // + 7 = 255 and still fits in a byte.
      byte = static_cast<unsigned char>((value[i + 1] - '0') * 64 + (value[i + 2] - '0') * 8 + (value[i + 3] - '0'));
      i += 4;
    } else {
      // A backslash that starts neither kind of escape, or one cut short by the end of the value,
      // fails the whole cell instead of being passed on as a plain character.
      return false;
    }
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  sink.text(out);
  return true;
}

// Reads one value in text form. A false answer means that the value does not have the form its
// reading calls for, and the caller then writes a null.
bool write_cell(PgReading reading, std::string_view value, CellSink& sink, std::string& out, PgTextForms forms) {
  // Forms that lose part of the value under the session's settings are
  // shown as the server wrote them.
  const bool date_form = reading == PgReading::date || reading == PgReading::timestamp ||
                         reading == PgReading::timestamptz;
  const bool float_form = reading == PgReading::float4 || reading == PgReading::float8;
  // This has to come before the switch, since the date and float readers below expect the ISO form
  // and exact digits. Under other settings the server's text goes through as it is, without a
  // check.
  if ((date_form && !forms.iso_dates) || (float_form && !forms.exact_floats)) {
    sink.text(value);
    return true;
  }
  switch (reading) {
    case PgReading::boolean:
      // The server's text form of a boolean is a single letter, so longer spellings such as "true"
      // are not accepted.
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
    // These readings have no stricter form here: the server's text is handed on unparsed, so
    // unlike the other cases they cannot fail.
    case PgReading::text:
    case PgReading::interval:
    case PgReading::oid:
    case PgReading::internal_char:
    case PgReading::money:
    case PgReading::inet:
    case PgReading::macaddr:
    case PgReading::macaddr8:
    case PgReading::bits:
    case PgReading::pg_lsn:
    case PgReading::tid:
    case PgReading::xid:
    case PgReading::xid8:
    case PgReading::array:
    case PgReading::vector:
    case PgReading::range:
    case PgReading::multirange:
    case PgReading::domain:
    case PgReading::geometric:
    case PgReading::record:
    case PgReading::tsvector:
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
      // The text is parsed before anything reaches the sink, so malformed JSON ends as a null and
      // not as a half-written cell.
      auto parsed = parse_json_cell(value);
      if (!parsed) return false;
      sink.json(std::move(*parsed));
      return true;
    }
    case PgReading::bytea:
      return write_bytea(value, sink, out);
  }
  // Reached for a reading that no case lists; it then counts as unreadable.
  return false;
}


// ---- Binary values -------------------------------------------------------
// Big-endian integers; dates count days and timestamps microseconds from
// 2000-01-01; the largest and smallest values stand for infinity.

constexpr std::int64_t kPgEpochDaysFrom1970 = 10957;
// 24 * 3600 * 1,000,000. It is also the largest time of day accepted below, as 24:00:00 is a valid
// time for the server.
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
// How deep arrays of ranges of arrays ... are followed.
constexpr int kMaxNesting = 8;

// Does no bounds check of its own: the caller must have made sure that at + sizeof(T) bytes are
// there. The value is built up unsigned and converted at the end, so the bytes FF FE read as
// int16_t give 0xFFFE and then -2.
template <typename T>
T read_be(std::string_view bytes, std::size_t at = 0) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // The cast to unsigned char matters where char is signed: a byte such as 0xFE would otherwise
    // be widened to a negative number and set all the bits above it.
    v = static_cast<std::make_unsigned_t<T>>((v << 8) | static_cast<unsigned char>(bytes[at + i]));
  }
  return static_cast<T>(v);
}

// A time of day from microseconds since midnight (the end of the day, 24:00:00, included).
TimeOfDay time_from_micros(std::int64_t micros) {
  // 49,500,500,000 microseconds give 13:45:00 and 500,000 * 1000 = 500,000,000 nanoseconds. The
  // hour is not reduced modulo 24, so a full day comes out as 24:00:00.
  return TimeOfDay{static_cast<unsigned>(micros / 3'600'000'000), static_cast<unsigned>(micros / 60'000'000 % 60),
                   static_cast<unsigned>(micros / 1'000'000 % 60),
                   static_cast<std::uint32_t>(micros % 1'000'000) * 1000};
}

// A timestamp's microseconds as a day and the microseconds into it; nothing
// for infinity.
std::optional<std::pair<CivilDate, std::int64_t>> split_timestamp(std::string_view value) {
  // A wrong size gives nothing as well, so a caller that must tell it from infinity has to look at
  // the bytes itself, as append_server_timestamp does.
  if (value.size() != 8) return std::nullopt;
  const auto micros = read_be<std::int64_t>(value);
  if (micros == INT64_MAX || micros == INT64_MIN) return std::nullopt;
  std::int64_t days = micros / kMicrosPerDay;
  std::int64_t in_day = micros % kMicrosPerDay;
  // Before 2000 the remainder is negative and has to be turned into a time within the day before.
  // For micros = -1 the day goes from 0 to -1 and in_day becomes 86,399,999,999, which is
  // 1999-12-31 23:59:59.999999.
  if (in_day < 0) {
    in_day += kMicrosPerDay;
    days -= 1;
  }
  // civil_from_days counts from 1970, so the 30 years up to 2000 are added: 30 * 365 + 7 leap days
  // = 10957.
  return std::pair{civil_from_days(days + kPgEpochDaysFrom1970), in_day};
}

// The size is 8 for time and 12 for timetz. In the longer form the last four bytes hold the zone,
// which is checked by length only and not shown, in line with the text form.
bool write_binary_time(std::string_view value, std::size_t size, CellSink& sink, std::string& out) {
  if (value.size() != size) return false;
  const auto micros = read_be<std::int64_t>(value);
  if (micros < 0 || micros > kMicrosPerDay) return false;
  append_time_text(out, time_from_micros(micros));
  sink.text(out);
  return true;
}

bool write_binary_timestamp(std::string_view value, bool with_offset, CellSink& sink, std::string& out) {
  const auto split = split_timestamp(value);
  if (!split) return false;
  // The server sends a timestamptz as an instant in UTC, so no shift is needed and the offset
  // written is 0.
  if (with_offset) {
    append_offset_datetime_text(out, split->first, time_from_micros(split->second), 0);
  } else {
    append_datetime_text(out, split->first, time_from_micros(split->second));
  }
  sink.text(out);
  return true;
}

// numeric: digit count, weight of the first digit (in powers of 10000),
// sign, display scale, then the base-10000 digits.
struct BinaryNumeric {
  // A view of the caller's bytes, header included, and not a copy; it must not be used after they
  // are gone.
  std::string_view value;
  std::int16_t ndigits = 0;
  std::int16_t weight = 0;
  std::uint16_t sign = 0;
  std::uint16_t dscale = 0;

  // Answers 0 for a group that is not stored, because the server leaves out zero groups at both
  // ends. 10000 is stored as the single group 1 with weight 1, and the units group, index 1, is
  // read as 0. Stored groups start after the header of four 2-byte fields.
  unsigned digit(int index) const {
    if (index < 0 || index >= ndigits) return 0;
    return read_be<std::uint16_t>(value, 8 + 2 * static_cast<std::size_t>(index));
  }
};

// NaN and the infinities are marked in the sign field, so the sign has to be looked at before the
// digits mean anything.
constexpr std::uint16_t kNumericPositive = 0x0000;
constexpr std::uint16_t kNumericNegative = 0x4000;
constexpr std::uint16_t kNumericNaN = 0xC000;
constexpr std::uint16_t kNumericPlusInfinity = 0xD000;
constexpr std::uint16_t kNumericMinusInfinity = 0xF000;

// Once this succeeds, the digits may be read without further checks: the length matches ndigits
// exactly, and each group is below 10000. 12.34 takes 8 + 2 * 2 = 12 bytes: two groups, 12 and
// 3400, with weight 0 and display scale 2.
std::optional<BinaryNumeric> read_binary_numeric(std::string_view value) {
  if (value.size() < 8) return std::nullopt;
  BinaryNumeric n{value, read_be<std::int16_t>(value, 0), read_be<std::int16_t>(value, 2),
                  read_be<std::uint16_t>(value, 4), read_be<std::uint16_t>(value, 6)};
  if (n.ndigits < 0 || value.size() != 8 + 2 * static_cast<std::size_t>(n.ndigits)) return std::nullopt;
  if (n.sign != kNumericPositive && n.sign != kNumericNegative && n.sign != kNumericNaN &&
      n.sign != kNumericPlusInfinity && n.sign != kNumericMinusInfinity) {
    return std::nullopt;
  }
  for (int i = 0; i < n.ndigits; ++i) {
    // append_group makes one character of each of four decimal places; a larger group would run
    // past '9'.
    if (n.digit(i) >= 10000) return std::nullopt;
  }
  return n;
}

// All decimal digits of a finite numeric down to its display scale (the
// whole part from the first group on, so with leading zeros); answers how
// many stand before the point.
std::size_t append_numeric_digits(const BinaryNumeric& n, std::string& digits) {
  // Each group takes four places, zeros in front included, so that 34 becomes "0034". Dropping
  // them would shift the digits of the groups before it.
  const auto append_group = [&](unsigned d) {
    const char group[4] = {static_cast<char>('0' + d / 1000), static_cast<char>('0' + d / 100 % 10),
                           static_cast<char>('0' + d / 10 % 10), static_cast<char>('0' + d % 10)};
    digits.append(group, 4);
  };
  const std::size_t start = digits.size();
  // A weight below zero means that there is no whole part: the loop does not run and the answer is
  // 0.
  for (int i = 0; i <= n.weight; ++i) append_group(n.digit(i));
  const std::size_t whole = digits.size();
  // For a weight of -2 this starts at index -1, which reads as 0 and supplies the zeros after the
  // point. 0.00005 is the group 5000 with weight -2, so "0000" and "5000" are appended.
  for (int i = n.weight + 1; digits.size() < whole + n.dscale; ++i) append_group(n.digit(i));
  // Groups come in fours and can go past the display scale. For 12.34 the buffer holds "00123400"
  // and is cut to 4 + 2 = 6 digits, "001234".
  digits.resize(whole + n.dscale);
  return whole - start;
}

// Written in the form of decimal_text: the server's digits with the display
// scale, zero as "0", and the exponent form past five zeros after the point.
bool write_binary_numeric(std::string_view value, CellSink& sink, std::string& out) {
  const auto n = read_binary_numeric(value);
  // The digits of NaN or an infinity would say nothing, so such a value answers false and ends as
  // a null.
  if (!n || (n->sign != kNumericPositive && n->sign != kNumericNegative)) return false;  // NaN, infinities
  std::string& digits = out;
  append_numeric_digits(*n, digits);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    sink.text("0");
    return true;
  }
  // Counts from the first digit that is not zero to the end, zeros at the end included, since the
  // display scale is part of what is shown. For "001234" first is 2 and count is 4.
  const std::size_t count = digits.size() - first;
  const std::size_t scale = n->dscale;
  // The text follows the digits in the same buffer, reserved up front so
  // that the digits stay in place.
  const std::size_t start = digits.size();
  // Besides the count digits, the text needs at most a sign, "0." and five zeros, or a sign, a
  // point and an exponent such as "E-16383". The spare 32 cover both, so no append moves the
  // buffer while significant points into it.
  digits.reserve(start + count + 32);
  const std::string_view significant(digits.data() + first, count);
  if (n->sign == kNumericNegative) digits.push_back('-');
  // 0.0000001 has count 1 and scale 7; 7 > 6, so it is written "1E-7", the exponent being 1 - 1 -
  // 7. With scale 6 the same digit stays in plain form as "0.000001".
  if (scale > count + 5) {
    digits.push_back(significant[0]);
    if (count > 1) digits.append(".").append(significant.substr(1));
    fmt::format_to(std::back_inserter(digits), "E{}",
                   static_cast<std::int64_t>(count) - 1 - static_cast<std::int64_t>(scale));
  } else if (count <= scale) {
    digits.append("0.").append(scale - count, '0').append(significant);
  } else {
    // At least one digit stands before the point here. For 12.34 the first 4 - 2 = 2 digits go in
    // front of it and the other 2 behind; with scale 0 there is no point at all.
    digits.append(significant.substr(0, count - scale));
    if (scale > 0) digits.append(".").append(significant.substr(count - scale));
  }
  // The buffer still starts with the raw digits, so only the part written after them is sent.
  sink.text(std::string_view(digits).substr(start));
  return true;
}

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
  // out may already hold the text around this value, such as the start of an array, so the edits
  // below count from here and not from the front of the string.
  const std::size_t start = out.size();
  const std::size_t whole = append_numeric_digits(*n, out);
  // No leading zeros before the point, but one 0 when nothing else stands there.
  std::size_t leading = 0;
  while (leading < whole && out[start + leading] == '0') ++leading;
  // A whole part made of zeros keeps one of them: 0.5 stored with a zero group in front gives
  // "00005", loses three zeros and becomes "05". Where no group stands before the point nothing is
  // erased, and the next insert supplies the 0.
  if (leading == whole) leading = whole == 0 ? 0 : whole - 1;
  out.erase(start, leading);
  if (whole == 0) out.insert(start, 1, '0');
  // The point goes in last and is placed from the end, where exactly dscale digits stand behind
  // it: "1234" with scale 2 becomes "12.34".
  if (n->dscale > 0) out.insert(out.size() - n->dscale, 1, '.');
  return true;
}

// The caller must have checked that there are 16 bytes. The hyphens come before bytes 4, 6, 8 and
// 10, which gives the groups of 8, 4, 4, 4 and 12 digits.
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
bool append_binary_interval(std::string_view value, std::string& out) {
  if (value.size() != 16) return false;
  std::int64_t micros = read_be<std::int64_t>(value, 0);
  const auto days = read_be<std::int32_t>(value, 8);
  const auto months = read_be<std::int32_t>(value, 12);
  bool is_zero = true;
  bool is_before = false;
  // A positive part after a negative one gets an explicit plus, so that the minus is not taken to
  // cover both: -1 month and 3 days give "-1 mons +3 days". Parts that are zero are left out and
  // do not change is_before.
  const auto add_part = [&](std::int64_t n, std::string_view unit) {
    if (n == 0) return;
    fmt::format_to(std::back_inserter(out), "{}{}{} {}{}", is_zero ? "" : " ", is_before && n > 0 ? "+" : "", n, unit,
                   n != 1 ? "s" : "");
    is_before = n < 0;
    is_zero = false;
  };
  // Division and remainder both round towards zero, so the two parts share a sign: 14 months give
  // 1 year 2 mons, and -14 give -1 years -2 mons.
  add_part(months / 12, "year");
  add_part(months % 12, "mon");
  add_part(days, "day");
  // The time is left out when it is zero and something else was written; when nothing was, it has
  // to appear, as the text would otherwise be empty.
  if (is_zero || micros != 0) {
    const bool minus = micros < 0;
    // Negating the smallest int64_t would overflow. Subtracting its unsigned form from 0 is well
    // defined and gives the right magnitude for it too.
    const std::uint64_t magnitude = minus ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
    const std::uint64_t fraction = magnitude % 1'000'000;
    fmt::format_to(std::back_inserter(out), "{}{}{:02}:{:02}:{:02}", is_zero ? "" : " ",
                   minus ? "-" : (is_before ? "+" : ""), magnitude / 3'600'000'000, magnitude / 60'000'000 % 60,
                   magnitude / 1'000'000 % 60);
    if (fraction != 0) {
      // Padding to six places keeps the value right: 500 microseconds are "000500" and become
      // ".0005". The fraction is not zero, so stripping zeros stops at a digit.
      std::string digits = fmt::format("{:06}", fraction);
      while (digits.back() == '0') digits.pop_back();
      out.append(".").append(digits);
    }
  }
  return true;
}

// "char": one byte; the server writes a byte above 0x7F in octal.
bool append_binary_char(std::string_view value, std::string& out) {
  // An empty value and a zero byte both give an empty text. The byte 0xE9 is 233 and is written as
  // \351, since 3 * 64 + 5 * 8 + 1 = 233.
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

// money: a 64-bit count of the currency's smallest unit, written as a plain
// decimal with the currency's places ("-1234.50", "0.00").
bool append_binary_money(std::string_view bytes, int scale, std::string& out) {
  // The scale is used as a size and so must not be negative. It comes from the context, because
  // the bytes carry a bare count and do not say how many places the currency has.
  if (bytes.size() != 8) return false;
  const auto amount = read_be<std::int64_t>(bytes);
  const std::uint64_t magnitude =
      amount < 0 ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
  std::string digits = fmt::format("{}", magnitude);
  const auto places = static_cast<std::size_t>(scale);
  // Fills up with zeros until one digit stands before the point. An amount of -5 with 2 places
  // becomes "005" and is written as "-0.05".
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  if (amount < 0) out.push_back('-');
  out.append(digits, 0, digits.size() - places);
  if (places > 0) out.append(".").append(digits, digits.size() - places);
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
  // Without a precision, to_chars gives the shortest digits that read back as the same value. The
  // scientific form is asked for even where fixed notation is wanted, since it gives digits and
  // exponent apart: 150.25 comes as "1.5025e+02".
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // A plus sign is stepped over, and a minus is left in for parse_number, so "e+02" gives 2 and
  // "e-05" gives -5.
  const int exponent = parse_number<int>(sci.substr(e + 1 + (sci[e + 1] == '+' ? 1 : 0))).value_or(0);
  constexpr int kFixedBelow = std::is_same_v<F, float> ? 6 : 15;
  if (negative) out.push_back('-');
  // Zero is handled by itself after the sign has been written, so negative zero comes out as "-0".
  if (value == 0) {
    out.push_back('0');
  } else if (exponent >= -4 && exponent < kFixedBelow) {
    // 0.0015 has the digits "15" and exponent -3: "0.", then 3 - 1 = 2 zeros, then the digits.
    if (exponent < 0) {
      out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    } else {
      // The number of digits before the point. 1500 has digits "15" and exponent 3, so whole is 4
      // and two zeros are added; 150.25 has digits "15025" and whole 3, so the point goes inside
      // them.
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
    // The exponent has at least two digits and a written sign, as in "1e-05" and "1e+100".
    fmt::format_to(std::back_inserter(out), "e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
}

// The server's ISO date: four or more year digits, " BC" for years before 1
// (added by the caller, after the whole value).
void append_server_date(std::string& out, const CivilDate& date) {
  // Undoes the count in which 1 BC is year 0: year 0 is written 0001 and -43 is written 0044. The
  // caller has to add the era, or the date would read as one after Christ.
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
  // Widened before abs, because the smallest 32-bit value has no positive counterpart in 32 bits.
  const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(seconds_west));
  // The sign is turned round, since the stored number counts west of UTC and the text counts east:
  // -18000 is "+05", 12600 is "-03:30", and 0 is "+00".
  fmt::format_to(std::back_inserter(out), "{}{:02}", seconds_west <= 0 ? '+' : '-', magnitude / 3600);
  // When seconds are needed the minutes are written too, even if they are zero, so that the
  // seconds are not taken for minutes.
  if (magnitude % 60 != 0) {
    fmt::format_to(std::back_inserter(out), ":{:02}:{:02}", magnitude / 60 % 60, magnitude % 60);
  } else if (magnitude / 60 % 60 != 0) {
    fmt::format_to(std::back_inserter(out), ":{:02}", magnitude / 60 % 60);
  }
}

bool append_server_timestamp(std::string_view value, bool in_utc, std::string& out) {
  // Infinity is dealt with here because split_timestamp gives nothing for it, the same as for a
  // wrong size. A value of another length falls through and fails there.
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
  // The order is fixed by the server's form: the zone follows the time directly and the era closes
  // the whole value.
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
    // The stated length and the bytes that are there must both fit the family, so byte_at stays
    // within the address.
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
      // Strictly longer, so that of two equal runs the first one wins. The words 1,0,0,2,0,0,0,3
      // have runs of 2 and 3; the second is taken and the text is "1:0:0:2::3".
      if (j - i > best_length) {
        best = i;
        best_length = j - i;
      }
      i = j;
    }
    // A single zero word is written as 0 and not shortened.
    if (best_length < 2) best = -1;
    for (int i = 0; i < 8; ++i) {
      if (best != -1 && i >= best && i < best + best_length) {
        // The run writes one colon, and the word after it adds the other as its separator. A run
        // that reaches the last word has nothing after it, so the second colon is added behind the
        // loop; an all-zero address thus gives "::".
        if (i == best) out.push_back(':');
        continue;
      }
      if (i != 0) out.push_back(':');
      // An IPv4 address inside IPv6 (::1.2.3.4, ::ffff:1.2.3.4).
      if (i == 6 && best == 0 &&
          (best_length == 6 || (best_length == 7 && words[7] != 1) || (best_length == 5 && words[5] == 0xFFFF))) {
        // Bytes 12 to 15 are words 6 and 7 together, so the loop has to end here or the last word
        // would be written twice.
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
  // Ten bits need (10 + 7) / 8 = 2 bytes after the count. The exact match also keeps the loop
  // below within the value.
  if (count < 0 || bytes.size() != 4 + (static_cast<std::size_t>(count) + 7) / 8) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[4 + static_cast<std::size_t>(i) / 8]);
    // Bit 0 is the top bit of the first byte. Bit 9 lies in the second byte, shifted by 7 - 1 = 6.
    out.push_back((byte >> (7 - i % 8)) & 1 ? '1' : '0');
  }
  return true;
}

// Declared ahead because arrays, ranges and records call it for their parts while it calls them
// for whole values. The depth passed along ends this recursion.
bool append_value_text(const PgCellContext& context, const PgType& type, std::string_view bytes, std::string& out,
                       int depth);

PgType type_in(const PgCellContext& context, std::uint32_t oid) {
  // The catalogue also looks through domains, so the answer is the type that the bytes are really
  // laid out as. Without a catalogue just the built-in readings are known, and inner is 0.
  if (context.types) return context.types->resolve(oid);
  return PgType{postgres_reading_for_type(oid), 0};
}

// The quoting of an element in the server's array text: none unless it is
// empty, reads as NULL, or holds braces, quotes, commas, backslashes or
// white space; inside quotes, quotes and backslashes are escaped.
void append_array_element(std::string& out, std::string_view text, char delimiter) {
  // Setting bit 0x20 turns an ASCII capital into its small letter, so any spelling of null is
  // caught. Such a text has to be quoted, because a real NULL is written by the caller as the bare
  // word.
  const bool is_null_word = text.size() == 4 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'u' &&
                            (text[2] | 0x20) == 'l' && (text[3] | 0x20) == 'l';
  // The delimiter is looked for separately since it is not the same for all element types. The
  // text a"b comes out as "a\"b".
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
  // An empty text is quoted as well, so that it differs from an infinite bound in a range or a
  // NULL field in a record, where nothing is written. The text a"b comes out as "a""b".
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

// An array: dimension count, a has-nulls flag, the element type, a size and
// lower bound per dimension, then each element as a length (-1 for NULL)
// and its bytes. Written as the server writes it: "{{1,2},{3,NULL}}", with
// "[0:1]=" in front when a lower bound is not 1; a vector (int2vector,
// oidvector) as its elements with spaces between.
bool append_binary_array(const PgCellContext& context, std::string_view value, bool vector, std::string& out,
                         int depth) {
  // The header takes 12 bytes: dimension count, flag and element type, followed by 8 bytes for
  // each dimension. The flag is not read, since a NULL is told by its length of -1.
  if (value.size() < 12) return false;
  const auto ndim = read_be<std::int32_t>(value, 0);
  const auto element_oid = read_be<std::uint32_t>(value, 8);
  constexpr int kMaxDimensions = 6;  // the server's own limit
  if (ndim < 0 || ndim > kMaxDimensions || value.size() < 12 + 8 * static_cast<std::size_t>(ndim)) return false;
  if (vector && ndim > 1) return false;
  if (ndim == 0) {
    // An empty vector is written as an empty text, which out already is for this value, so there
    // is nothing to append.
    if (!vector) out.append("{}");
    return value.size() == 12;
  }
  const PgType element = type_in(context, element_oid);
  // An element type with no binary reading cannot be taken apart, and raw bytes inside the array
  // text would be misleading, so the whole value fails.
  if (element.reading == PgReading::server_text) return false;
  std::int64_t sizes[kMaxDimensions];
  std::int64_t total = 1;
  bool default_bounds = true;
  for (int d = 0; d < ndim; ++d) {
    sizes[d] = read_be<std::int32_t>(value, 12 + 8 * static_cast<std::size_t>(d));
    const auto lower = read_be<std::int32_t>(value, 16 + 8 * static_cast<std::size_t>(d));
    if (sizes[d] < 0) return false;
    total *= sizes[d];
    // Checked after each factor, so the product is held to the length of the value before the next
    // dimension multiplies it and cannot run away over six dimensions.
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
      // The upper bound is worked out in 64 bits, since a lower bound near the 32-bit limit would
      // overflow. A lower bound of 0 and a size of 2 give "[0:1]".
      fmt::format_to(std::back_inserter(out), "[{}:{}]", lower, static_cast<std::int64_t>(lower) + sizes[d] - 1);
    }
    out.push_back('=');
  }
  std::size_t at = 12 + 8 * static_cast<std::size_t>(ndim);
  // Says how many entries each dimension has had so far. Elements are stored in one flat row with
  // the last dimension running fastest, and these counts alone say where the braces go.
  std::int64_t counters[kMaxDimensions] = {};
  // Boxes, which hold commas, are the one built-in type written with ';'.
  const char delimiter = element.reading == PgReading::geometric && element.inner == kBoxOid ? ';' : ',';
  std::string element_text;
  if (!vector) out.append(static_cast<std::size_t>(ndim), '{');
  for (std::int64_t n = 0; n < total; ++n) {
    if (n > 0 && vector) {
      out.push_back(' ');
    } else if (n > 0) {
      // Close the dimensions that just filled up, then open them again.
      int d = ndim - 1;
      int closed = 0;
      // With sizes 2 and 2, counters[1] has reached 2 before the third element: it goes back to 0,
      // counters[0] becomes 1, and one dimension is closed and opened again, giving "{{1,2},{3,".
      // The outermost dimension is left out, as its brace is closed after the loop.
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
    if (value.size() < at + 4) return false;
    const auto length = read_be<std::int32_t>(value, at);
    at += 4;
    if (length == -1) {
      if (vector) return false;
      out.append("NULL");
    } else {
      // Compares with the bytes that remain instead of adding length to at, and refuses negative
      // lengths first, so the cast cannot turn one into a huge size.
      if (length < 0 || value.size() - at < static_cast<std::size_t>(length)) return false;
      // The element is built in a buffer of its own because whether it needs quotes is known only
      // once its whole text is there.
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
  // Bytes left over mean that the value was not laid out as assumed, so the text built so far is
  // given up. The other containers end with the same check.
  return at == value.size();
}

// A range: its flags, then the lower and the upper bound that it has, each
// as a length and its bytes. "[1,5)", "(,2024-01-01)", "empty".
bool append_binary_range(const PgCellContext& context, std::uint32_t subtype, std::string_view value,
                         std::string& out, int depth) {
  // Bits of the leading byte. An infinite bound takes no bytes at all, not even a length, so these
  // bits must be looked at before a bound is read.
  enum : unsigned char { kEmpty = 0x01, kLowerInclusive = 0x02, kUpperInclusive = 0x04, kLowerInfinite = 0x08,
                         kUpperInfinite = 0x10 };
  if (value.empty()) return false;
  const auto flags = static_cast<unsigned char>(value[0]);
  // An empty range has no bounds, so the flag byte must be the whole value.
  if (flags & kEmpty) {
    out.append("empty");
    return value.size() == 1;
  }
  const PgType bound_type = type_in(context, subtype);
  if (bound_type.reading == PgReading::server_text) return false;
  std::size_t at = 1;
  std::string bound;
  // Reads at the shared position and moves it on, so the lower bound must be read before the upper
  // one. The int4 range [1,5) is one flag byte, 0x02, and two bounds of 4 + 4 bytes: 17 bytes.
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
  // The count is not compared with the size beforehand; each round needs at least four more bytes,
  // so a count that is too large ends at the first length that is not there.
  for (std::int32_t i = 0; i < count; ++i) {
    if (value.size() < at + 4) return false;
    const auto length = read_be<std::int32_t>(value, at);
    at += 4;
    if (length < 0 || value.size() - at < static_cast<std::size_t>(length)) return false;
    if (i > 0) out.push_back(',');
    // The depth is passed on unchanged, because the ranges are part of this value's own layout; it
    // grows when a range reads its bounds.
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
    // After the text come the NUL and a 2-byte count, three bytes in all, so end + 3 must lie
    // within the value before the count is read.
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
      // The low 14 bits are the position and the top two the weight. 0xC002 gives position 2 and
      // index 3, written "2A"; index 0 is the default weight and writes no letter.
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
  // This helper and the two below it read without a check, so each case must compare the size of
  // the value before it calls them.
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
    // Asks for an exact fit: each point is two 8-byte numbers, so a polygon of 3 points takes 4 +
    // 48 = 52 bytes.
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
      // A box has no outer brackets, just two points with a comma between them. For this reason an
      // array of boxes needs another delimiter.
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
      // The points start at 5, after the closed flag and the 4-byte count; in a polygon, which has
      // no flag, they start at 4.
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
    // Each field names its own type in the bytes, so a record can be read without a learned list
    // of its fields.
    const auto oid = read_be<std::uint32_t>(value, at);
    const auto length = read_be<std::int32_t>(value, at + 4);
    at += 8;
    if (i > 0) out.push_back(',');
    // The comma is already written, so a NULL leaves an empty place: the fields 1, NULL and 3 give
    // "(1,,3)".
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

// Any value with a binary reading as the server writes it as text under the
// connection's start-up settings (DateStyle ISO, TimeZone UTC, IntervalStyle
// postgres, bytea_output hex, shortest floats); money as its plain decimal.
bool append_value_text(const PgCellContext& context, const PgType& type, std::string_view bytes, std::string& out,
                       int depth) {
  // The top value has depth 0, so at most nine levels are read. This also ends the recursion when
  // a learned type leads back to itself. Here and below, a false answer can leave part of the text
  // in out, and the callers pass the failure up without sending it.
  if (depth > kMaxNesting) return false;
  switch (type.reading) {
    case PgReading::boolean:
      if (bytes.size() != 1) return false;
      out.push_back(bytes[0] != 0 ? 't' : 'f');
      return true;
    case PgReading::int2: return append_binary_number<std::int16_t>(bytes, out);
    case PgReading::int4: return append_binary_number<std::int32_t>(bytes, out);
    case PgReading::int8: return append_binary_number<std::int64_t>(bytes, out);
    // Read as unsigned, since these numbers use all 32 bits and would turn negative past
    // 2147483647.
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
      // JSON text cannot start with the byte 1, so the test tells jsonb from json without knowing
      // the OID. The document is kept as it came and is not parsed, because it becomes part of a
      // larger text.
      if (!bytes.empty() && bytes[0] == '\x01') bytes.remove_prefix(1);  // jsonb's format version
      out.append(bytes);
      return true;
    case PgReading::uuid:
      if (bytes.size() != 16) return false;
      append_uuid(out, bytes);
      return true;
    case PgReading::date: {
      if (bytes.size() != 4) return false;
      const auto days = read_be<std::int32_t>(bytes);
      // The limits stand for infinity and have to be caught before the day is converted, or they
      // would come out as ordinary far-off dates.
      if (days == INT32_MAX || days == INT32_MIN) {
        out.append(days > 0 ? "infinity" : "-infinity");
        return true;
      }
      const CivilDate date = civil_from_days(days + kPgEpochDaysFrom1970);
      append_server_date(out, date);
      if (date.year <= 0) out.append(" BC");
      return true;
    }
    case PgReading::time:
    case PgReading::timetz: {
      const bool with_zone = type.reading == PgReading::timetz;
      if (bytes.size() != (with_zone ? 12u : 8u)) return false;
      const auto micros = read_be<std::int64_t>(bytes);
      if (micros < 0 || micros > kMicrosPerDay) return false;
      append_server_time(out, micros);
      if (with_zone) append_server_zone(out, read_be<std::int32_t>(bytes, 8));
      return true;
    }
    case PgReading::timestamp: return append_server_timestamp(bytes, false, out);
    case PgReading::timestamptz: return append_server_timestamp(bytes, true, out);
    case PgReading::bytea: {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\x");
      for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
      }
      return true;
    }
    case PgReading::interval: return append_binary_interval(bytes, out);
    case PgReading::internal_char: return append_binary_char(bytes, out);
    case PgReading::money: return append_binary_money(bytes, context.money_scale, out);
    case PgReading::inet: return append_binary_inet(bytes, out);
    case PgReading::macaddr: return append_binary_macaddr(bytes, 6, out);
    case PgReading::macaddr8: return append_binary_macaddr(bytes, 8, out);
    case PgReading::bits: return append_binary_bits(bytes, out);
    case PgReading::pg_lsn:
      if (bytes.size() != 8) return false;
      // The high and low halves are written apart in hex without padding: the bytes 00 00 00 16 B3
      // 74 D8 48 give "16/B374D848".
      fmt::format_to(std::back_inserter(out), "{:X}/{:X}", read_be<std::uint32_t>(bytes, 0),
                     read_be<std::uint32_t>(bytes, 4));
      return true;
    case PgReading::tid:
      if (bytes.size() != 6) return false;
      fmt::format_to(std::back_inserter(out), "({},{})", read_be<std::uint32_t>(bytes, 0),
                     read_be<std::uint16_t>(bytes, 4));
      return true;
    case PgReading::array: return append_binary_array(context, bytes, false, out, depth);
    case PgReading::vector: return append_binary_array(context, bytes, true, out, depth);
    case PgReading::range: return append_binary_range(context, type.inner, bytes, out, depth);
    case PgReading::multirange: return append_binary_multirange(context, type.inner, bytes, out, depth);
    // A domain has the layout of the type under it. The step counts as a level, so a chain of
    // domains ends too.
    case PgReading::domain: return append_value_text(context, type_in(context, type.inner), bytes, out, depth + 1);
    case PgReading::geometric: return append_binary_geometric(type.inner, bytes, out);
    case PgReading::record: return append_binary_record(context, bytes, out, depth);
    case PgReading::tsvector: return append_binary_tsvector(bytes, out);
    case PgReading::server_text: return false;
  }
  return false;
}

// The binary counterpart of write_cell. Numbers, booleans and JSON reach the sink as such, while
// containers and the rarer types go through the server's text form. Each sink call comes directly
// before the return of true, so a false answer means that nothing has been written.
bool write_binary_cell(const PgType& type, const PgCellContext& context, std::string_view value, CellSink& sink,
                       std::string& out) {
  switch (type.reading) {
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
      // JSON has no NaN and no infinity, so these become a null here, whereas inside an array or
      // range they are written as words.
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
    // A whole cell without a known reading is handed on as it came, while the same reading inside
    // a container makes the container fail.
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
      // A single infinite date becomes a null; as part of a container it is written out by
      // append_value_text.
      if (days == INT32_MAX || days == INT32_MIN) return false;  // infinity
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
    case PgReading::domain:
      // type_in goes through nested domains by itself, so this call is made with the type
      // underneath. Nothing has been appended to out yet, which the writers rely on.
      return write_binary_cell(type_in(context, type.inner), context, value, sink, out);
    case PgReading::interval:
    case PgReading::oid:
    case PgReading::internal_char:
    case PgReading::money:
    case PgReading::inet:
    case PgReading::macaddr:
    case PgReading::macaddr8:
    case PgReading::bits:
    case PgReading::pg_lsn:
    case PgReading::tid:
    case PgReading::xid:
    case PgReading::xid8:
    case PgReading::array:
    case PgReading::vector:
    case PgReading::range:
    case PgReading::multirange:
    case PgReading::geometric:
    case PgReading::record:
    case PgReading::tsvector:
      // The text starts at depth 0 in an empty buffer, which is then sent whole.
      if (!append_value_text(context, type, value, out, 0)) return false;
      sink.text(out);
      return true;
  }
  return false;
}

// The built-in types with a reading of their own.
std::optional<PgType> builtin_type(std::uint32_t type_oid) {
  using enum PgReading;
  switch (type_oid) {
    case kBoolOid: return PgType{boolean};
    case kInt2Oid: return PgType{int2};
    case kInt4Oid: return PgType{int4};
    case kInt8Oid: return PgType{int8};
    case kFloat4Oid: return PgType{float4};
    case kFloat8Oid: return PgType{float8};
    case kNumericOid: return PgType{numeric};
    case kTextOid:
    case kVarcharOid:
    case kBpcharOid:
    case kNameOid:
    case kUnknownOid:
    case kRefcursorOid:
    case kVoidOid:  // written as an empty text
    case kXmlOid: return PgType{text};  // xml arrives in the client encoding, UTF-8
    case kTsvectorOid: return PgType{tsvector};
    case kRecordOid: return PgType{server_text};  // its fields are known only from its rows
    case kUuidOid: return PgType{uuid};
    case kDateOid: return PgType{date};
    case kTimeOid: return PgType{time};
    case kTimetzOid: return PgType{timetz};
    case kTimestampOid: return PgType{timestamp};
    case kTimestamptzOid: return PgType{timestamptz};
    case kJsonOid:
    case kJsonbOid: return PgType{json};
    case kByteaOid: return PgType{bytea};
    case kIntervalOid: return PgType{interval};
    case kOidOid: return PgType{oid};
    case kCharOid: return PgType{internal_char};
    case kMoneyOid: return PgType{money};
    case kInetOid:
    case kCidrOid: return PgType{inet};
    case kMacaddrOid: return PgType{macaddr};
    case kMacaddr8Oid: return PgType{macaddr8};
    case kBitOid:
    case kVarbitOid: return PgType{bits};
    case kPgLsnOid: return PgType{pg_lsn};
    case kTidOid: return PgType{tid};
    case kXidOid:
    case kCidOid: return PgType{xid};
    case kXid8Oid: return PgType{xid8};
    // The inner type gives the catalogue's walk something to follow. When a value is read, the
    // element type is taken from its bytes instead.
    case kInt2VectorOid: return PgType{vector, kInt2Oid};
    case kOidVectorOid: return PgType{vector, kOidOid};
    case kPointOid:
    case kLsegOid:
    case kPathOid:
    case kBoxOid:
    case kPolygonOid:
    case kLineOid:
    // The shapes share one reading, so inner carries the type's own OID to tell
    // append_binary_geometric which layout to expect.
    case kCircleOid: return PgType{geometric, type_oid};
    default: break;
  }
  struct Container {
    std::uint32_t oid;
    PgReading reading;
    // The element type of an array, or the type of the bounds. A multirange names the bound type
    // directly and not its range type, because append_binary_multirange passes it straight on to
    // append_binary_range.
    std::uint32_t inner;
  };
  static constexpr Container kContainers[] = {
      {1000, array, kBoolOid},        {1001, array, kByteaOid},      {1002, array, kCharOid},
      {1003, array, kNameOid},        {1005, array, kInt2Oid},       {1006, array, kInt2VectorOid},
      {1007, array, kInt4Oid},        {1009, array, kTextOid},       {1010, array, kTidOid},
      {1011, array, kXidOid},         {1012, array, kCidOid},        {1013, array, kOidVectorOid},
      {1014, array, kBpcharOid},      {1015, array, kVarcharOid},    {1016, array, kInt8Oid},
      {1021, array, kFloat4Oid},      {1022, array, kFloat8Oid},     {1028, array, kOidOid},
      {1040, array, kMacaddrOid},     {1041, array, kInetOid},       {651, array, kCidrOid},
      {775, array, kMacaddr8Oid},     {791, array, kMoneyOid},       {1115, array, kTimestampOid},
      {1182, array, kDateOid},        {1183, array, kTimeOid},       {1185, array, kTimestamptzOid},
      {1187, array, kIntervalOid},    {1231, array, kNumericOid},    {1270, array, kTimetzOid},
      {1561, array, kBitOid},         {1563, array, kVarbitOid},     {199, array, kJsonOid},
      {3807, array, kJsonbOid},       {2201, array, kRefcursorOid},  {2951, array, kUuidOid},
      {3221, array, kPgLsnOid},       {271, array, kXid8Oid},        {3904, range, kInt4Oid},
      {3906, range, kNumericOid},     {3908, range, kTimestampOid},  {3910, range, kTimestamptzOid},
      {3912, range, kDateOid},        {3926, range, kInt8Oid},       {4451, multirange, kInt4Oid},
      {4532, multirange, kNumericOid}, {4533, multirange, kTimestampOid}, {4534, multirange, kTimestamptzOid},
      {4535, multirange, kDateOid},   {4536, multirange, kInt8Oid},   {1017, array, kPointOid},
      {1018, array, kLsegOid},        {1019, array, kPathOid},        {1020, array, kBoxOid},
      {1027, array, kPolygonOid},     {629, array, kLineOid},         {719, array, kCircleOid},
      {143, array, kXmlOid},          {3643, array, kTsvectorOid},
  };
  for (const auto& c : kContainers) {
    if (c.oid == type_oid) return PgType{c.reading, c.inner};
  }
  return std::nullopt;
}

}  // namespace

// Built-in types come first, so learning an OID that is already built in does not change how it is
// read.
std::optional<PgType> PgTypeCatalogue::find(std::uint32_t type_oid) const {
  if (auto builtin = builtin_type(type_oid)) return builtin;
  if (const auto it = learned_.find(type_oid); it != learned_.end()) return it->second;
  return std::nullopt;
}

// Follows a domain to the type it rests on, so a domain over a domain over int4 answers int4. The
// limit on the steps ends a chain that loops; an unknown type or too long a chain gives a default
// PgType.
PgType PgTypeCatalogue::resolve(std::uint32_t type_oid) const {
  for (int depth = 0; depth <= kMaxNesting; ++depth) {
    const auto type = find(type_oid);
    if (!type) break;
    if (type->reading != PgReading::domain) return *type;
    type_oid = type->inner;
  }
  return PgType{};
}

// A later call for the same OID replaces the earlier type. The fields are kept for records alone,
// the one reading for which walk asks for them.
void PgTypeCatalogue::learn(std::uint32_t type_oid, PgType type, std::vector<std::uint32_t> fields) {
  learned_[type_oid] = type;
  if (type.reading == PgReading::record) fields_[type_oid] = std::move(fields);
}

// The span points into the catalogue, so it must not be kept across a call to learn. An unknown
// type and a record without fields both give an empty span.
std::span<const std::uint32_t> PgTypeCatalogue::fields(std::uint32_t type_oid) const {
  if (const auto it = fields_.find(type_oid); it != fields_.end()) return it->second;
  return {};
}

namespace {

// Geometric types also fill inner, but with their own OID; listing them here would make the walk
// visit the same type again until it reached the depth limit.
bool has_inner(PgReading reading) {
  return reading == PgReading::array || reading == PgReading::vector || reading == PgReading::range ||
         reading == PgReading::multirange || reading == PgReading::domain;
}

}  // namespace

// Walks the type and the types it is made of; `visit` answers, for a type
// that is unknown (nothing) or known, whether to stop the walk with `stop`.
template <typename Visit>
bool PgTypeCatalogue::walk(std::uint32_t type_oid, int depth, const Visit& visit) const {
  // Too deep a nesting counts as a stop, without a call to visit. The limit also ends the walk
  // over types that contain each other.
  if (depth > kMaxNesting) return true;
  const auto type = find(type_oid);
  // The visit comes before the check for an unknown type, so that visitors learn of those as well.
  // An unknown type has no parts to follow, and the walk goes on with its neighbours.
  if (visit(type_oid, type)) return true;
  if (!type) return false;
  if (has_inner(type->reading)) return walk(type->inner, depth + 1, visit);
  if (type->reading == PgReading::record) {
    for (const auto field : fields(type_oid)) {
      if (walk(field, depth + 1, visit)) return true;
    }
  }
  return false;
}

// One unknown or text-only part makes the whole type unreadable in binary, since the containers
// fail on such a part. The walk stops at the first one found.
bool PgTypeCatalogue::reads_binary(std::uint32_t type_oid) const {
  bool readable = true;
  walk(type_oid, 0, [&](std::uint32_t, const std::optional<PgType>& type) {
    if (!type || type->reading == PgReading::server_text) readable = false;
    return !readable;
  });
  return readable;
}

// The type itself counts too, not just its parts: an array of dates involves both array and date.
bool PgTypeCatalogue::involves(std::uint32_t type_oid, PgReading reading) const {
  return walk(type_oid, 0, [&](std::uint32_t, const std::optional<PgType>& type) {
    return type && type->reading == reading;
  });
}

void PgTypeCatalogue::add_unknown(std::uint32_t type_oid, std::vector<std::uint32_t>& out) const {
  walk(type_oid, 0, [&](std::uint32_t oid, const std::optional<PgType>& type) {
    // out may already hold OIDs from earlier calls, and the search keeps each from being added
    // twice. The parts of an unknown type come into view once it has been learned, so a further
    // call can then find the next level.
    if (!type && std::find(out.begin(), out.end(), oid) == out.end()) out.push_back(oid);
    return false;
  });
}

// Gives the reading alone; callers that need the element or bound type must ask the catalogue.
PgReading postgres_reading_for_type(std::uint32_t type_oid) {
  const auto type = builtin_type(type_oid);
  return type ? type->reading : PgReading::server_text;
}

void postgres_binary_cell_to_json(const PgType& type, const PgCellContext& context, std::string_view value,
                                  CellSink& sink, std::string& scratch) {
  // The writers append to scratch and send all of it, so text left from the cell before would show
  // up in this one. Passing the same string for each cell lets its memory be used again.
  scratch.clear();
  if (!write_binary_cell(type, context, value, sink, scratch)) sink.null();
}

void postgres_cell_to_json(PgReading reading, std::string_view value, CellSink& sink, std::string& scratch,
                           PgTextForms forms) {
  scratch.clear();
  // A cell always gets some value: one that cannot be read becomes a null, so the caller sees no
  // error and the row keeps its number of cells.
  if (!write_cell(reading, value, sink, scratch, forms)) sink.null();
}

}  // namespace ostrafel::db
