// The text readings: cells of a statement that arrives in the text format,
// read from the text the server writes for them (postgres_cell_to_json).

#include "src/db/postgres/cells.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace ostrafel::db {

namespace {

// Reads one cell of server text and hands it to the sink as a checked value. Control enters at
// postgres_cell_to_json, which clears the scratch string and calls write_cell; that picks a helper
// by reading. The date, time, uuid and bytea helpers consume the text from the front and accept it
// only if all of it fits the form. They touch the sink only just before returning true, so on
// false the entry point can still write null for the cell.
bool consume_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

// A year written with " BC" counts back from 1 BC, which is year 0.
void apply_era(CivilDate& date, bool before_christ) {
  // 1 BC becomes year 0 and 44 BC becomes -43.
  if (before_christ) date.year = 1 - date.year;
}

// "+05", "-03:30", "+00:53:28": the offset east of UTC in seconds.
std::optional<std::int32_t> read_utc_offset(std::string_view& text) {
  // Parses on a copy and moves the caller's view only on success, so a failed read leaves text as
  // it was. Hours are required, while minutes and seconds are optional.
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const bool negative = text.front() == '-';
  std::string_view rest = text.substr(1);
  std::int32_t seconds = 0;
  std::int32_t unit = 3600;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      // No colon means the offset ends here. Whatever follows stays in text for the caller to
      // reject.
      if (rest.empty() || rest.front() != ':') break;
      rest.remove_prefix(1);
    }
    if (rest.size() < 2 || rest[0] < '0' || rest[0] > '9' || rest[1] < '0' || rest[1] > '9') {
      return std::nullopt;
    }
    // The unit runs 3600, 60, 1. "-03:30" adds 3 * 3600 and 30 * 60, giving 12600, and is returned
    // as -12600.
    seconds += ((rest[0] - '0') * 10 + (rest[1] - '0')) * unit;
    rest.remove_prefix(2);
    unit /= 60;
  }
  text = rest;
  return negative ? -seconds : seconds;
}

bool write_date(std::string_view value, CellSink& sink, std::string& out) {
  // The era stands at the very end, so it has to come off first or the check for leftover text
  // below would refuse the date.
  const bool bc = consume_suffix(value, " BC");
  auto date = read_iso_date(value);
  if (!date || !value.empty()) return false;
  apply_era(*date, bc);
  append_date_text(out, *date);
  sink.text(out);
  return true;
}

// As the server writes it ("13:45:00.5", "04:05:06.789+08", the end of the
// day "24:00:00"), once read.
bool write_time(std::string_view value, bool with_offset, CellSink& sink) {
  std::string_view rest = value;
  // The end of the day is matched by its eight characters instead of going through read_iso_time.
  // An offset may still follow, as in "24:00:00+08".
  if (rest.starts_with("24:00:00")) {
    rest.remove_prefix(8);
  } else if (!read_iso_time(rest)) {
    return false;
  }
  if (with_offset && !read_utc_offset(rest)) return false;
  if (!rest.empty()) return false;
  // Parsing only validates here: the untouched value is written, not the consumed rest.
  sink.plain_text(value);
  return true;
}

bool write_timestamp(std::string_view value, CellSink& sink, std::string& out) {
  const bool bc = consume_suffix(value, " BC");
  auto date = read_iso_date(value);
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
  // The era follows the offset, as in "0044-03-15 12:00:00+00 BC", so it is removed before
  // anything is read from the front.
  const bool bc = consume_suffix(value, " BC");
  auto date = read_iso_date(value);
  if (!date || value.empty() || value.front() != ' ') return false;
  value.remove_prefix(1);
  auto time = read_iso_time(value);
  if (!time) return false;
  auto offset = read_utc_offset(value);
  if (!offset || !value.empty()) return false;
  // Must come before days_from_civil, which needs the year already counted through 0.
  apply_era(*date, bc);
  // The instant in UTC. A leap second keeps its 60 only when no shift moves it.
  const std::int64_t local_seconds =
      days_from_civil(*date) * 86400 + time->hour * 3600 + time->minute * 60 + std::min(time->second, 59u);
  // East of UTC is ahead, so the offset is subtracted: 01:30 at +03 is 22:30 on the day before.
  const std::int64_t utc = local_seconds - *offset;
  // Rounds down for instants before the epoch too. With utc = -1 this gives day -1 and in_day
  // 86399, which is 23:59:59; plain division would give day 0 and a negative in_day that the
  // unsigned casts below would wreck.
  const std::int64_t days = utc >= 0 ? utc / 86400 : -((-utc + 86399) / 86400);
  const std::int64_t in_day = utc - days * 86400;
  TimeOfDay utc_time{static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                     static_cast<unsigned>(in_day % 60), time->nanos};
  // 23:59:60 at +00 keeps its 60, while at +01 it comes out as 22:59:59 because of the cap at 59
  // above.
  if (time->second == 60 && *offset == 0) utc_time.second = 60;
  append_offset_datetime_text(out, civil_from_days(days), utc_time, 0);
  sink.text(out);
  return true;
}

bool write_uuid(std::string_view value, CellSink& sink, std::string& out) {
  // The fixed length is what lets the loop rely on dashes at four set positions.
  if (value.size() != 36) return false;
  out.assign(value);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    // Folding to lower case comes before the digit test, so that test needs only the lower-case
    // range.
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
  if (value.starts_with("\\x")) {
    value.remove_prefix(2);
    // Two digits make one byte, so an odd count cannot be a whole value.
    if (value.size() % 2 != 0) return false;
    out.reserve(2 + value.size());
    for (char c : value) {
      if (!hex_digit(c)) return false;
      // hex_digit has already passed, so anything from 'a' upwards is one of a to f.
      out.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    sink.hex_text(out);
    return true;
  }
  // No step in the loop header: each accepted form advances i by its own length of 1, 2 or 4
  // characters.
  for (std::size_t i = 0; i < value.size();) {
    unsigned char byte;
    if (value[i] != '\\') {
      byte = static_cast<unsigned char>(value[i]);
      i += 1;
    } else if (i + 1 < value.size() && value[i + 1] == '\\') {
      byte = '\\';
      // A doubled backslash stands for a single one.
      i += 2;
    } else if (i + 3 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '3' && value[i + 2] >= '0' &&
               value[i + 2] <= '7' && value[i + 3] >= '0' && value[i + 3] <= '7') {
      // Three octal digits: "\101" is 1 * 64 + 0 * 8 + 1 = 65, written as "41". The first digit is
      // held to 3 above, so the largest, "\377", is 255 and fits the byte.
      byte = static_cast<unsigned char>((value[i + 1] - '0') * 64 + (value[i + 2] - '0') * 8 + (value[i + 3] - '0'));
      i += 4;
    } else {
      return false;
    }
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  sink.hex_text(out);
  return true;
}

// Returns false when the text doesn't fit its reading. The out string must arrive empty, because
// the date and timestamp helpers append to it.
bool write_cell(PgReading reading, std::string_view value, CellSink& sink, std::string& out, PgTextForms forms) {
  // Forms that lose part of the value under the session's settings are
  // shown as the server wrote them.
  const bool date_form = reading == PgReading::date || reading == PgReading::timestamp ||
                         reading == PgReading::timestamptz;
  const bool float_form = reading == PgReading::float4 || reading == PgReading::float8;
  // Tested before any parsing, since the readers below expect ISO dates and exact floats. Only the
  // affected family is passed through: without iso_dates, floats are still read as numbers.
  if ((date_form && !forms.iso_dates) || (float_form && !forms.exact_floats)) {
    sink.text(value);
    return true;
  }
  // Dates and timestamps before and after all others are the server's own
  // words for them.
  if (date_form && (value == "infinity" || value == "-infinity")) {
    sink.plain_text(value);
    return true;
  }
  switch (reading) {
    case PgReading::boolean:
      // Only the exact letters "t" and "f" count; other text, even "true", ends up as null.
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
    case PgReading::float8:
      return write_float_text(value, sink);
    case PgReading::numeric:
      // JSON has no number for these: they stay the server's texts.
      if (value == "NaN" || value == "Infinity" || value == "-Infinity") {
        sink.text(value);
        return true;
      }
      return write_decimal_text(value, sink);
    case PgReading::uuid:
      return write_uuid(value, sink, out);
    case PgReading::date:
      return write_date(value, sink, out);
    case PgReading::time:
      return write_time(value, false, sink);
    case PgReading::timetz:
      return write_time(value, true, sink);
    case PgReading::timestamp:
      return write_timestamp(value, sink, out);
    case PgReading::timestamptz:
      return write_timestamptz(value, sink, out);
    case PgReading::json:
      sink.json_text(value);
      return true;
    case PgReading::bytea:
      return write_bytea(value, sink, out);
    case PgReading::text:
    default:
      // Every other reading: the server's text as it came.
      sink.text(value);
      return true;
  }
}

}  // namespace

void postgres_cell_to_json(PgReading reading, std::string_view value, CellSink& sink, std::string& scratch,
                           PgTextForms forms) {
  // Clearing keeps the text of an earlier cell out of this one when the caller reuses scratch.
  scratch.clear();
  // Text that can't be read becomes a null cell, and the caller gets no other sign of the failure.
  if (!write_cell(reading, value, sink, scratch, forms)) sink.null();
}

}  // namespace ostrafel::db
