// The binary readings: cells of a statement that arrives in the binary
// format, read from their bytes (postgres_binary_cell_to_json), and the
// pieces of the binary layout that the server's text forms share.

#include "src/db/postgres/cells.hpp"
#include "src/db/postgres/detail/binary_values.hpp"
#include "src/db/postgres/server_text.hpp"
#include "src/db/result_writer.hpp"

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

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

char* put_numeric_digits(const BinaryNumeric& n, char* p) {
  // Four digits a group: the whole part's groups, then enough for the
  // display scale; the caller keeps the digits down to the scale.
  const std::size_t whole_groups = numeric_whole_groups(n);
  const int first_fraction = n.weight + 1;
  const int groups = static_cast<int>(whole_groups + numeric_fraction_groups(n));
  char* at = p;
  for (int g = 0; g < groups; ++g) {
    const unsigned d = n.digit(n.weight >= 0 ? g : first_fraction + g);
    at = util::put_four_digits(at, d);
  }
  return p + 4 * whole_groups + n.dscale;
}

std::size_t append_numeric_digits(const BinaryNumeric& n, std::string& digits) {
  // Written in place and cut to the scale.
  const std::size_t start = digits.size();
  digits.resize(start + 4 * (numeric_whole_groups(n) + numeric_fraction_groups(n)));
  const char* end = put_numeric_digits(n, digits.data() + start);
  digits.resize(static_cast<std::size_t>(end - digits.data()));
  return 4 * numeric_whole_groups(n);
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

// A time of day from microseconds since midnight (the end of the day,
// 24:00:00, included) in the form of put_time_text, written here without
// the detour through nanoseconds: what every binary time and timestamp
// cell writes.
[[gnu::always_inline]] inline char* put_micros_time_text(char* p, std::int64_t micros) {
  // In range, so every division is by a constant on unsigned values (a
  // multiplication) and every two-digit part below 100 (the table alone).
  const auto whole = static_cast<std::uint64_t>(micros);
  const auto seconds = static_cast<unsigned>(whole / 1'000'000);
  const auto fraction = static_cast<unsigned>(whole - std::uint64_t{seconds} * 1'000'000);
  const unsigned hours = seconds / 3600;
  const unsigned in_hour = seconds - 3600 * hours;
  const unsigned minutes = in_hour / 60;
  p = util::put_digit_pair(p, hours);
  *p++ = ':';
  p = util::put_digit_pair(p, minutes);
  *p++ = ':';
  p = util::put_digit_pair(p, in_hour - 60 * minutes);
  if (fraction == 0) return p;
  // The fraction without its trailing zeros, as the server writes it.
  *p++ = '.';
  const unsigned high = fraction / 10000;
  p = util::put_digit_pair(p, high);
  p = util::put_four_digits(p, fraction - 10000 * high);
  while (p[-1] == '0') --p;
  return p;
}

// The date text of a day of the server's calendar (days from 2000-01-01).
// The rows of a result often fall on the same day one after another: the
// last day's text is kept and copied, and a timestamp within that day is
// known as such without a division.
struct LastDay {
  static constexpr std::size_t kRoom = 16;  // the longest date text, "+5881580-07-11", and more
  std::int64_t days = INT64_MIN;            // no day yet
  std::int64_t start = INT64_MAX;           // its first microsecond (none while it has no day)
  std::size_t size = 0;
  char text[kMostDateTimeText];

  void take(std::int64_t day) {
    size = static_cast<std::size_t>(put_date_text(text, civil_from_days(day + kPgEpochDaysFrom1970)) - text);
    days = day;
    if (__builtin_mul_overflow(day, kMicrosPerDay, &start)) start = INT64_MAX;
  }
};
static_assert(LastDay::kRoom <= kMostDateTimeText);
thread_local LastDay t_last_day;

[[gnu::always_inline]] inline char* put_pg_date_text(char* p, std::int64_t days) {
  LastDay& last = t_last_day;
  if (days != last.days) last.take(days);
  std::memcpy(p, last.text, LastDay::kRoom);
  return p + last.size;
}

// The date text of a timestamp's day at p, and its microseconds into that
// day in `in_day`; answers the end. `micros` is below INT64_MAX.
[[gnu::always_inline]] inline char* put_pg_timestamp_date(char* p, std::int64_t micros, std::int64_t& in_day) {
  LastDay& last = t_last_day;
  // The difference taken unsigned: it is exact whenever micros >= start.
  std::uint64_t into = static_cast<std::uint64_t>(micros) - static_cast<std::uint64_t>(last.start);
  if (micros < last.start || into >= static_cast<std::uint64_t>(kMicrosPerDay)) {
    std::int64_t days = micros / kMicrosPerDay;
    std::int64_t rest = micros % kMicrosPerDay;
    if (rest < 0) {
      rest += kMicrosPerDay;
      days -= 1;
    }
    if (days != last.days) last.take(days);
    into = static_cast<std::uint64_t>(rest);
  }
  in_day = static_cast<std::int64_t>(into);
  std::memcpy(p, last.text, LastDay::kRoom);
  return p + last.size;
}

// A plain text (CellSink::plain_text) of at most `most` bytes, written by
// `write(char* at)`, which answers the end: in its place in a ResultWriter,
// through a small buffer into any other sink.
constexpr std::size_t kMostPlainText = 96;
template <typename Write>
[[gnu::always_inline]] inline void put_plain(ResultWriter& out, std::size_t most, Write write) {
  out.plain_text_in_place(most, write);
}
template <typename Write>
[[gnu::always_inline]] inline void put_plain(CellSink& out, std::size_t /* most, at most kMostPlainText */,
                                             Write write) {
  char buf[kMostPlainText];
  out.plain_text({buf, write(buf)});
}
static_assert(kMostDateTimeText <= kMostPlainText);

bool write_binary_time(std::string_view value, CellSink& sink) {
  if (value.size() != 8) return false;
  const auto micros = read_be<std::int64_t>(value);
  if (micros < 0 || micros > kMicrosPerDay) return false;
  char buf[kMostDateTimeText];
  sink.plain_text({buf, put_micros_time_text(buf, micros)});
  return true;
}

// The readings of the common types, written into a CellSink by the general
// switch below and straight into a ResultWriter by the row loop, with the
// same code so that both give the same bytes. Each answers false (having
// written nothing) for a value it cannot read.

template <typename Int, typename Out>
[[gnu::always_inline]] inline bool write_binary_integer(std::string_view value, Out& out) {
  if (value.size() != sizeof(Int)) return false;
  out.integer(read_be<Int>(value));
  return true;
}

template <typename Out>
[[gnu::always_inline]] inline bool write_binary_boolean(std::string_view value, Out& out) {
  if (value.size() != 1) return false;
  out.boolean(value[0] != 0);
  return true;
}

template <typename Out>
[[gnu::always_inline]] inline bool write_binary_date(std::string_view value, Out& out) {
  if (value.size() != 4) return false;
  const auto days = read_be<std::int32_t>(value);
  if (days == INT32_MAX || days == INT32_MIN) {
    out.plain_text(days > 0 ? "infinity" : "-infinity");
    return true;
  }
  put_plain(out, kMostDateTimeText, [&](char* p) { return put_pg_date_text(p, days); });
  return true;
}

// A timestamptz is written in UTC, with the offset "+00:00".
template <typename Out>
[[gnu::always_inline]] inline bool write_binary_timestamp(std::string_view value, bool with_offset, Out& out) {
  if (value.size() != 8) return false;
  const auto micros = read_be<std::int64_t>(value);
  if (micros == INT64_MAX || micros == INT64_MIN) {
    out.plain_text(micros > 0 ? "infinity" : "-infinity");
    return true;
  }
  put_plain(out, kMostDateTimeText, [&](char* p) {
    std::int64_t in_day = 0;
    p = put_pg_timestamp_date(p, micros, in_day);
    *p++ = with_offset ? 'T' : ' ';
    p = put_micros_time_text(p, in_day);
    if (with_offset) {
      std::memcpy(p, "+00:00", 6);
      p += 6;
    }
    return p;
  });
  return true;
}

// The numerics of most columns, written straight from their bytes in the
// form write_binary_numeric gives them: a whole part whose first group is
// not zero, so that the text is the digits from there on, with the point
// before the display scale's. plain_numeric_room answers the room such a
// value's text takes, and 0 for any other value (NaN, zero, a fraction
// alone, a long one, a layout that is not a numeric's), which the general
// writer takes; put_plain_numeric writes a value it gave room for.
// plain_numeric_room without the check of the digit groups themselves (each
// below 10000), which put_plain_numeric makes as it writes them.
[[gnu::always_inline]] inline std::size_t plain_numeric_head_room(std::string_view value) {
  if (value.size() < 10) return 0;  // a header and at least one group
  const auto ndigits = read_be<std::int16_t>(value, 0);
  const auto weight = read_be<std::int16_t>(value, 2);
  const auto sign = read_be<std::uint16_t>(value, 4);
  const auto dscale = read_be<std::uint16_t>(value, 6);
  if (ndigits < 1 || weight < 0 || value.size() != 8 + 2 * static_cast<std::size_t>(ndigits)) return 0;
  if (sign != kNumericPositive && sign != kNumericNegative) return 0;
  const int groups = weight + 1 + (dscale + 3) / 4;
  // A sign, the whole part, a point and the fraction's groups.
  const std::size_t room = 2 + 4 * static_cast<std::size_t>(groups);
  if (room > kMostPlainText) return 0;
  return read_be<std::uint16_t>(value, 8) == 0 ? 0 : room;
}

[[gnu::always_inline]] inline std::size_t plain_numeric_room(std::string_view value) {
  const std::size_t room = plain_numeric_head_room(value);
  if (room == 0) return 0;
  const auto ndigits = read_be<std::int16_t>(value, 0);
  bool digits = true;
  for (int g = 0; g < ndigits; ++g) {
    digits &= read_be<std::uint16_t>(value, 8 + 2 * static_cast<std::size_t>(g)) < 10000;
  }
  return digits ? room : 0;
}

// Writes a value plain_numeric_head_room gave room for; `bad` is set when
// one of its digit groups is not one (then the text is no numeric's).
[[gnu::always_inline]] inline char* put_plain_numeric(char* p, std::string_view value, bool& bad) {
  const auto ndigits = read_be<std::int16_t>(value, 0);
  const auto weight = read_be<std::int16_t>(value, 2);
  const auto sign = read_be<std::uint16_t>(value, 4);
  const auto dscale = read_be<std::uint16_t>(value, 6);
  const int whole_groups = weight + 1;
  const int groups = whole_groups + (dscale + 3) / 4;
  unsigned over = 0;  // the digit groups of 10000 and more
  const auto group = [&](int g) {
    const unsigned d = g < ndigits ? unsigned{read_be<std::uint16_t>(value, 8 + 2 * static_cast<std::size_t>(g))} : 0u;
    over |= d >= 10000 ? 1u : 0u;
    return d;
  };
  const unsigned first = group(0);
  if (sign == kNumericNegative) *p++ = '-';
  if (first >= 1000) {
    p = util::put_four_digits(p, first < 10000 ? first : 0);
  } else if (first >= 100) {
    const unsigned hundreds = first / 100;
    *p++ = static_cast<char>('0' + hundreds);
    p = util::put_digit_pair(p, first - 100 * hundreds);
  } else if (first >= 10) {
    p = util::put_digit_pair(p, first);
  } else {
    *p++ = static_cast<char>('0' + first);
  }
  // A group of 10000 and more is written as 0000 (the table has no more).
  const auto put_group = [&](char* at, unsigned d) { return util::put_four_digits(at, d < 10000 ? d : 0); };
  for (int g = 1; g < whole_groups; ++g) p = put_group(p, group(g));
  char* end = p;
  if (dscale != 0) {
    *p++ = '.';
    char* fraction = p;
    for (int g = whole_groups; g < groups; ++g) p = put_group(p, group(g));
    end = fraction + dscale;
  }
  for (int g = groups; g < ndigits; ++g) group(g);
  bad = over != 0;
  return end;
}

template <typename Out>
[[gnu::always_inline]] inline bool write_plain_numeric(std::string_view value, Out& out) {
  const std::size_t room = plain_numeric_room(value);
  if (room == 0) return false;
  bool bad = false;
  put_plain(out, room, [&](char* p) { return put_plain_numeric(p, value, bad); });
  return true;
}

// Written as the server writes the value as text: the digits down to the
// display scale, the whole part without leading zeros ("0" when it has
// none), never an exponent ("0.000", "0.0000001", "-0.5"). The digits and
// then the text go into one buffer: on the stack for the numbers of most
// columns, in `scratch` for long ones.
template <typename Out>
bool write_binary_numeric(std::string_view value, Out& out, std::string& scratch) {
  if (write_plain_numeric(value, out)) return true;
  const auto n = read_binary_numeric(value);
  if (!n) return false;
  // JSON has no number for these: they are the server's own texts.
  switch (n->sign) {
    case kNumericNaN: out.plain_text("NaN"); return true;
    case kNumericPlusInfinity: out.plain_text("Infinity"); return true;
    case kNumericMinusInfinity: out.plain_text("-Infinity"); return true;
    default: break;
  }
  // The digits take 4 a group; the text as many again and a sign, "0" and
  // a point.
  const std::size_t digit_room = 4 * (numeric_whole_groups(*n) + numeric_fraction_groups(*n));
  const std::size_t room = 2 * digit_room + 32;
  char stack[256];
  char* digits = stack;
  if (room > sizeof stack) {
    scratch.resize(room);
    digits = scratch.data();
  }
  const char* end = put_numeric_digits(*n, digits);
  const char* point = end - n->dscale;
  const char* first = digits;
  while (first < point && *first == '0') ++first;
  const auto copy = [](char* to, const char* from, const char* stop) {
    for (; from < stop; ++from) *to++ = *from;
    return to;
  };
  char* const text = digits + digit_room;
  char* t = text;
  if (n->sign == kNumericNegative) *t++ = '-';
  if (first == point) *t++ = '0';
  t = copy(t, first, point);
  if (point < end) {
    *t++ = '.';
    t = copy(t, point, end);
  }
  out.plain_text({text, static_cast<std::size_t>(t - text)});
  return true;
}

bool write_binary_cell(const PgType& type, const PgCellContext& context, std::string_view value, CellSink& sink,
                       std::string& out) {
  switch (type.reading) {
    case PgReading::boolean:
      return write_binary_boolean(value, sink);
    case PgReading::int2:
      return write_binary_integer<std::int16_t>(value, sink);
    case PgReading::int4:
      return write_binary_integer<std::int32_t>(value, sink);
    case PgReading::int8:
      return write_binary_integer<std::int64_t>(value, sink);
    case PgReading::float4:
    case PgReading::float8:
    case PgReading::timetz:
      // As the server writes them: floats in its shortest form and its
      // notation ("1e-06", "1.2345679e+20", "NaN"), a timetz with its
      // offset ("04:05:06.789+08", "13:45:00-03:30").
      if (!append_value_text(context, type, value, out, 0)) return false;
      sink.plain_text(out);
      return true;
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
    case PgReading::date:
      return write_binary_date(value, sink);
    case PgReading::time:
      return write_binary_time(value, sink);
    case PgReading::timestamp:
      return write_binary_timestamp(value, false, sink);
    case PgReading::timestamptz:
      return write_binary_timestamp(value, true, sink);
    case PgReading::json: {
      // jsonb starts with its format version, 1 (no JSON text starts so);
      // then, as json, the text the server writes for the value.
      if (!value.empty() && value[0] == '\x01') value.remove_prefix(1);
      sink.json_text(value);
      return true;
    }
    case PgReading::bytea:
      out = hex_literal({reinterpret_cast<const unsigned char*>(value.data()), value.size()});
      sink.hex_text(out);
      return true;
    case PgReading::domain:
      return write_binary_cell(type_in(context, type.inner), context, value, sink, out);
    default:
      // Every other reading: the server's text of the value, written from
      // its binary form.
      if (!append_value_text(context, type, value, out, 0)) return false;
      sink.text(out);
      return true;
  }
}

}  // namespace

void postgres_binary_cell_to_json(const PgType& type, const PgCellContext& context, std::string_view value,
                                  CellSink& sink, std::string& scratch) {
  scratch.clear();
  if (!write_binary_cell(type, context, value, sink, scratch)) sink.null();
}

PgColumn postgres_column(const PgType& type) {
  const auto form = [&] {
    switch (type.reading) {
      case PgReading::boolean: return PgBinaryForm::boolean;
      case PgReading::int2: return PgBinaryForm::int2;
      case PgReading::int4: return PgBinaryForm::int4;
      case PgReading::int8: return PgBinaryForm::int8;
      case PgReading::text:
      case PgReading::server_text: return PgBinaryForm::text;
      case PgReading::date: return PgBinaryForm::date;
      case PgReading::timestamp: return PgBinaryForm::timestamp;
      case PgReading::timestamptz: return PgBinaryForm::timestamptz;
      case PgReading::numeric: return PgBinaryForm::numeric;
      default: return PgBinaryForm::general;
    }
  }();
  return PgColumn{type, form};
}

namespace {

// A cell of the forms that both row writers write alike, into `out` (the
// writer's cells, or cells made in their place); false when its value does
// not read as its type. Numerics and the general form are the callers' own.
template <typename Out>
[[gnu::always_inline]] inline bool write_plain_binary_cell(PgBinaryForm form, std::string_view value, Out& out) {
  switch (form) {
    case PgBinaryForm::boolean: return write_binary_boolean(value, out);
    case PgBinaryForm::int2: return write_binary_integer<std::int16_t>(value, out);
    case PgBinaryForm::int4: return write_binary_integer<std::int32_t>(value, out);
    case PgBinaryForm::int8: return write_binary_integer<std::int64_t>(value, out);
    case PgBinaryForm::text: out.text(value); return true;
    case PgBinaryForm::date: return write_binary_date(value, out);
    case PgBinaryForm::timestamp: return write_binary_timestamp(value, false, out);
    case PgBinaryForm::timestamptz: return write_binary_timestamp(value, true, out);
    case PgBinaryForm::numeric:
    case PgBinaryForm::general: break;
  }
  return true;
}

// A row's cells read through `cell(i)` (a PgRowCell) and written one by
// one: the common types by the loop itself into `out`, every other type
// through postgres_binary_cell_to_json into `cells`.
template <typename Out, typename Cell>
void write_binary_row(std::span<const PgColumn> columns, Cell cell_at, const PgCellContext& context, Out& out,
                      CellSink& cells, std::string& scratch) {
  const std::size_t count = columns.size();
  for (std::size_t i = 0; i < count; ++i) {
    const PgRowCell cell = cell_at(i);
    if (cell.null) {
      out.null();
      continue;
    }
    const std::string_view value = cell.value;
    const PgColumn& column = columns[i];
    bool written = true;
    switch (column.binary_form) {
      case PgBinaryForm::numeric: written = write_binary_numeric(value, out, scratch); break;
      case PgBinaryForm::general: postgres_binary_cell_to_json(column.type, context, value, cells, scratch); break;
      default: written = write_plain_binary_cell(column.binary_form, value, out); break;
    }
    if (!written) out.null();
  }
}

[[gnu::always_inline]] inline PgRowCell read_row_cell(const PGresult* row, int i) {
  const std::optional<std::string_view> cell = pg_row_cell(row, i);
  return cell ? PgRowCell{*cell} : PgRowCell{{}, true};
}

// The cells of a row made in their place in the writer's text: the forms of
// ResultWriter's cells written at `p`, for cells that the row loop checked
// first (a text here has nothing to escape).
struct InPlaceCells {
  char* p;

  [[gnu::always_inline]] void null() {
    std::memcpy(p, "null", 4);
    p += 4;
  }
  [[gnu::always_inline]] void boolean(bool value) {
    std::memcpy(p, value ? "true" : "false", 5);
    p += value ? 4 : 5;
  }
  [[gnu::always_inline]] void integer(std::int64_t value) { p = result_writer_detail::put_integer(p, value); }
  [[gnu::always_inline]] void plain_text(std::string_view ascii) {
    *p++ = '"';
    p = result_writer_detail::put_bytes(p, ascii.data(), ascii.size());
    *p++ = '"';
  }
  void text(std::string_view plain) { plain_text(plain); }
};

template <typename Write>
[[gnu::always_inline]] inline void put_plain(InPlaceCells& out, std::size_t /* most */, Write write) {
  *out.p++ = '"';
  out.p = write(out.p);
  *out.p++ = '"';
}

// The room of a cell's text in the row loop's rows made in place, by the
// column's form: the longest text of a value of the form or null (a text's
// is its size, a numeric's is checked as it is written).
constexpr std::size_t in_place_room(PgBinaryForm form) {
  switch (form) {
    case PgBinaryForm::boolean: return 5;
    case PgBinaryForm::int2:
    case PgBinaryForm::int4:
    case PgBinaryForm::int8: return 20;
    case PgBinaryForm::date:
    case PgBinaryForm::timestamp:
    case PgBinaryForm::timestamptz: return kMostDateTimeText;
    case PgBinaryForm::numeric: return kMostPlainText;
    case PgBinaryForm::text:
    case PgBinaryForm::general: return 0;
  }
  return 0;
}

// A numeric cell made in place in at most kMostPlainText bytes; false for
// one that may take more (a long one) or whose digit groups are no
// numeric's, for which the row is taken back.
[[gnu::always_inline]] inline bool put_numeric_in_place(std::string_view value, InPlaceCells& out,
                                                        std::string& scratch) {
  if (plain_numeric_head_room(value) != 0) {
    // Checked as it is written: a digit group that is not one takes the
    // row back, to be written cell by cell (where the value gives null).
    bool bad = false;
    put_plain(out, kMostPlainText, [&](char* at) { return put_plain_numeric(at, value, bad); });
    return !bad;
  }
  const auto n = read_binary_numeric(value);
  // Within the digits' room and a sign, "0" and a point (so that
  // write_binary_numeric keeps to its stack, too).
  if (n && n->sign != kNumericNaN && n->sign != kNumericPlusInfinity && n->sign != kNumericMinusInfinity &&
      4 * (numeric_whole_groups(*n) + numeric_fraction_groups(*n)) + 32 > kMostPlainText) {
    return false;
  }
  if (!write_binary_numeric(value, out, scratch)) out.null();
  return true;
}

}  // namespace

PgInPlaceRows postgres_in_place_rows(std::span<const PgColumn> columns) {
  PgInPlaceRows rows;
  rows.fixed_room = 3 * columns.size();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const PgBinaryForm form = columns[i].binary_form;
    if (form == PgBinaryForm::general) return PgInPlaceRows{};
    if (form == PgBinaryForm::text) rows.text_columns.push_back(static_cast<int>(i));
    rows.fixed_room += in_place_room(form);
  }
  rows.possible = true;
  return rows;
}

bool postgres_binary_row_in_place(const PGresult* row, std::span<const PgColumn> columns, const PgInPlaceRows& plan,
                                  ResultWriter& writer, std::span<PgRowCell> cells, std::string& scratch) {
  if (!plan.possible) return false;
  const std::size_t count = columns.size();
  // The room of every cell, with its separator and a JSON string's quotes;
  // the texts are read first for their sizes, and taken in place when
  // they have nothing to escape.
  std::size_t most = plan.fixed_room;
  for (const int i : plan.text_columns) {
    PgRowCell& cell = cells[static_cast<std::size_t>(i)];
    cell = read_row_cell(row, i);
    if (cell.null) {
      most += 2;  // "null" where the quotes would be
      continue;
    }
    if (result_writer_detail::plain_prefix(cell.value) != cell.value.size()) return false;
    most += cell.value.size();
  }
  return writer.row_in_place(most, [&](char* p) -> char* {
    InPlaceCells out{p};
    for (std::size_t i = 0; i < count; ++i) {
      *out.p = ',';
      out.p += i != 0;
      const PgBinaryForm form = columns[i].binary_form;
      const PgRowCell cell = form == PgBinaryForm::text ? cells[i] : read_row_cell(row, static_cast<int>(i));
      if (cell.null) {
        out.null();
        continue;
      }
      const std::string_view value = cell.value;
      bool written = true;
      switch (form) {
        case PgBinaryForm::numeric:
          if (!put_numeric_in_place(value, out, scratch)) return nullptr;
          break;
        case PgBinaryForm::general: return nullptr;  // not in place (passed over above)
        default: written = write_plain_binary_cell(form, value, out); break;
      }
      if (!written) out.null();
    }
    return out.p;
  });
}

void postgres_binary_row_to_json(const PGresult* row, std::span<const PgColumn> columns,
                                 const PgCellContext& context, ResultWriter* writer, CellSink& cells,
                                 std::string& scratch) {
  const auto cell_at = [&](std::size_t i) { return read_row_cell(row, static_cast<int>(i)); };
  if (writer) {
    write_binary_row(columns, cell_at, context, *writer, cells, scratch);
  } else {
    write_binary_row(columns, cell_at, context, cells, cells, scratch);
  }
}

}  // namespace ostrafel::db
