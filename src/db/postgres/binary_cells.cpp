// The binary readings: cells of a statement that arrives in the binary
// format, read from their bytes (postgres_binary_cell_to_json), and the
// pieces of the binary layout that the server's text forms share.

#include "src/db/postgres/cells.hpp"
#include "src/db/postgres/detail/binary_values.hpp"
#include "src/db/postgres/server_text.hpp"

#include <fmt/format.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

namespace ostrafel::db {

namespace postgres_detail {

std::optional<std::pair<CivilDate, std::int64_t>> split_timestamp(std::string_view value) {
  if (value.size() != 8) return std::nullopt;
  const auto micros = read_be<std::int64_t>(value);
  if (micros == INT64_MAX || micros == INT64_MIN) return std::nullopt;
  std::int64_t days = micros / kMicrosPerDay;
  std::int64_t in_day = micros % kMicrosPerDay;
  if (in_day < 0) {
    in_day += kMicrosPerDay;
    days -= 1;
  }
  // The rows of a result often fall on the same day one after another.
  thread_local std::int64_t last_days = 0;
  thread_local CivilDate last_date{2000, 1, 1};  // day 0 of the server's calendar
  if (days != last_days) {
    last_date = civil_from_days(days + kPgEpochDaysFrom1970);
    last_days = days;
  }
  return std::pair{last_date, in_day};
}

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
    if (n.digit(i) >= 10000) return std::nullopt;
  }
  return n;
}

std::size_t append_numeric_digits(const BinaryNumeric& n, std::string& digits) {
  // Four digits a group: the whole part's groups, then enough for the
  // display scale, written in place and cut to the scale.
  const std::size_t start = digits.size();
  const std::size_t whole_groups = n.weight >= 0 ? static_cast<std::size_t>(n.weight) + 1 : 0;
  const std::size_t fraction_groups = (static_cast<std::size_t>(n.dscale) + 3) / 4;
  digits.resize(start + 4 * (whole_groups + fraction_groups));
  char* p = digits.data() + start;
  const int first_fraction = n.weight + 1;
  const int groups = static_cast<int>(whole_groups + fraction_groups);
  for (int g = 0; g < groups; ++g) {
    const unsigned d = n.digit(n.weight >= 0 ? g : first_fraction + g);
    p = put_two_digits(put_two_digits(p, d / 100), d % 100);
  }
  const std::size_t whole = start + 4 * whole_groups;
  digits.resize(whole + n.dscale);
  return whole - start;
}

void append_uuid(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
}

PgType type_in(const PgCellContext& context, std::uint32_t oid) {
  if (context.types) return context.types->resolve(oid);
  return PgType{postgres_reading_for_type(oid), 0};
}

}  // namespace postgres_detail

namespace {

using namespace postgres_detail;

// A time of day from microseconds since midnight (the end of the day, 24:00:00, included).
TimeOfDay time_from_micros(std::int64_t micros) {
  const auto seconds = static_cast<unsigned>(micros / 1'000'000);
  return TimeOfDay{seconds / 3600, seconds / 60 % 60, seconds % 60,
                   static_cast<std::uint32_t>(micros % 1'000'000) * 1000};
}

bool write_binary_time(std::string_view value, std::size_t size, CellSink& sink) {
  if (value.size() != size) return false;
  const auto micros = read_be<std::int64_t>(value);
  if (micros < 0 || micros > kMicrosPerDay) return false;
  char buf[kMostDateTimeText];
  sink.plain_text({buf, put_time_text(buf, time_from_micros(micros))});
  return true;
}

bool write_binary_timestamp(std::string_view value, bool with_offset, CellSink& sink) {
  const auto split = split_timestamp(value);
  if (!split) return false;
  char buf[kMostDateTimeText];
  const TimeOfDay time = time_from_micros(split->second);
  char* end = with_offset ? put_offset_datetime_text(buf, split->first, time, 0)
                          : put_datetime_text(buf, split->first, time);
  sink.plain_text({buf, end});
  return true;
}

// Written in the form of decimal_text: the server's digits with the display
// scale, zero as "0", and the exponent form past five zeros after the point.
bool write_binary_numeric(std::string_view value, CellSink& sink, std::string& out) {
  const auto n = read_binary_numeric(value);
  if (!n) return false;
  // JSON has no number for these: they are the server's own texts.
  switch (n->sign) {
    case kNumericNaN: sink.plain_text("NaN"); return true;
    case kNumericPlusInfinity: sink.plain_text("Infinity"); return true;
    case kNumericMinusInfinity: sink.plain_text("-Infinity"); return true;
    default: break;
  }
  std::string& digits = out;
  append_numeric_digits(*n, digits);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    sink.plain_text("0");
    return true;
  }
  const std::size_t count = digits.size() - first;
  const std::size_t scale = n->dscale;
  // The text follows the digits in the same buffer, reserved up front so
  // that the digits stay in place.
  const std::size_t start = digits.size();
  digits.reserve(start + count + 32);
  const std::string_view significant(digits.data() + first, count);
  if (n->sign == kNumericNegative) digits.push_back('-');
  if (scale > count + 5) {
    digits.push_back(significant[0]);
    if (count > 1) digits.append(".").append(significant.substr(1));
    fmt::format_to(std::back_inserter(digits), "E{}",
                   static_cast<std::int64_t>(count) - 1 - static_cast<std::int64_t>(scale));
  } else if (count <= scale) {
    digits.append("0.").append(scale - count, '0').append(significant);
  } else {
    digits.append(significant.substr(0, count - scale));
    if (scale > 0) digits.append(".").append(significant.substr(count - scale));
  }
  sink.plain_text(std::string_view(digits).substr(start));
  return true;
}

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
      sink.floating(static_cast<double>(f));
      return true;
    }
    case PgReading::float8: {
      if (value.size() != 8) return false;
      const double d = std::bit_cast<double>(read_be<std::uint64_t>(value));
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
      sink.plain_text(out);
      return true;
    case PgReading::date: {
      if (value.size() != 4) return false;
      const auto days = read_be<std::int32_t>(value);
      if (days == INT32_MAX || days == INT32_MIN) return false;  // infinity
      char buf[kMostDateTimeText];
      sink.plain_text({buf, put_date_text(buf, civil_from_days(days + kPgEpochDaysFrom1970))});
      return true;
    }
    case PgReading::time:
      return write_binary_time(value, 8, sink);
    case PgReading::timetz:
      return write_binary_time(value, 12, sink);
    case PgReading::timestamp:
      return write_binary_timestamp(value, false, sink);
    case PgReading::timestamptz:
      return write_binary_timestamp(value, true, sink);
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
      sink.hex_text(out);
      return true;
    case PgReading::domain:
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
      if (!append_value_text(context, type, value, out, 0)) return false;
      sink.text(out);
      return true;
  }
  return false;
}

}  // namespace

void postgres_binary_cell_to_json(const PgType& type, const PgCellContext& context, std::string_view value,
                                  CellSink& sink, std::string& scratch) {
  scratch.clear();
  if (!write_binary_cell(type, context, value, sink, scratch)) sink.null();
}

}  // namespace ostrafel::db
