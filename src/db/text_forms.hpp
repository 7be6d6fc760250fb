#pragma once
// What the PostgreSQL and MySQL cell converters share: the sink a converted
// cell is written into, and the fixed text forms of dates, times, decimals
// and bytes that both kinds produce from the servers' text values.

#include "src/util/decimal_digits.hpp"
#include "tds/time.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrafel::db {

// Receives the JSON value of one cell. Converters never fail: SQL NULL and a
// value that cannot be read in its column's form both arrive as null(); a
// floating value that is not finite arrives as floating() like any other.
class CellSink {
 public:
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  virtual void floating(double value) = 0;
  // A single-precision value: written as the shortest text that reads back
  // as the same float (1.2345, not 1.2345000505447388). Sinks that hold
  // doubles take the double nearest that text, which prints as it.
  virtual void single_floating(float value) {
    if (!std::isfinite(value)) return floating(static_cast<double>(value));
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, value);
    double shortest = 0;
    std::from_chars(buf, written.ptr, shortest);
    floating(shortest);
  }
  // UTF-8 text; the view is only valid during the call.
  virtual void text(std::string_view value) = 0;
  // A text made here of printable ASCII other than '"' and '\\' (a number, a
  // date or a time), which needs neither checks nor escapes.
  virtual void plain_text(std::string_view ascii) { text(ascii); }
  // The value of a JSON column as the server wrote it: its text exactly
  // (spaces, member order, duplicates and the digits of every number kept).
  virtual void json_text(std::string_view text) = 0;
  // Bytes, as their hex literal ("0x" and two upper-case digits per byte).
  virtual void hex_text(std::string_view literal) { text(literal); }

 protected:
  ~CellSink() = default;
};

// The calendar arithmetic is the TDS client's (tds/ uses nothing of src/).
using tds::CivilDate;
using tds::civil_from_days;
using tds::days_from_civil;

struct TimeOfDay {
  unsigned hour = 0;         // 0..23
  unsigned minute = 0;       // 0..59
  unsigned second = 0;       // 0..60 (60 is a leap second)
  std::uint32_t nanos = 0;   // 0..999'999'999
};

bool is_valid_date(const CivilDate& date);

// The text forms of converted cells, appended to `out`:
//   date         2024-01-31, 0001-01-01, 10000-01-01, -0001-12-31
//   time         13:45:00, 13:45:00.5, 13:45:00.000001, 13:45:00.000000001
//                (the fraction without trailing zeros)
//   date-time    date, " ", time
//   offset form  date, "T", time, "+02:00" (a zero offset is "+00:00"); the
//                offset in seconds is rounded to the nearest minute
void append_date_text(std::string& out, const CivilDate& date);
void append_time_text(std::string& out, const TimeOfDay& time);
void append_datetime_text(std::string& out, const CivilDate& date, const TimeOfDay& time);
void append_offset_datetime_text(std::string& out, const CivilDate& date, const TimeOfDay& time,
                                 std::int32_t offset_seconds);

using util::put_two_digits;

// The same forms written at `p`, which has room for kMostDateTimeText
// characters; each answers the end of what it wrote.
inline constexpr std::size_t kMostDateTimeText = 64;
char* put_date_text(char* p, const CivilDate& date);
char* put_time_text(char* p, const TimeOfDay& time);
char* put_datetime_text(char* p, const CivilDate& date, const TimeOfDay& time);
char* put_offset_datetime_text(char* p, const CivilDate& date, const TimeOfDay& time, std::int32_t offset_seconds);

// Readers of the servers' ISO text forms. Each consumes what it read from
// the front of `text` and answers nothing (consuming nothing useful) when the
// text does not start with a valid value.
//   date  "YYYY-MM-DD" with four or more year digits
//   time  "HH:MM:SS" with an optional fraction of 1 to 9 digits
std::optional<CivilDate> read_iso_date(std::string_view& text);
std::optional<TimeOfDay> read_iso_time(std::string_view& text);

// Whether a text is a plain decimal number as the servers write one
// ("-123.4500", "0.000", "17", ".5"): a sign, digits and at most one point.
bool is_plain_decimal(std::string_view text);

// The whole of `text` as a number of type T (an integer or floating type of
// std::from_chars); nothing when any of it is not.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Writers of the servers' number texts. Each writes the cell and answers
// true, or writes nothing and answers false when the text is not a number of
// its kind. A float and a decimal are the server's text as it came, in the
// spelling its own client shows ("1e-06", "1e+22", "1.00"; "NaN",
// "Infinity" and "-Infinity" are floats), every digit of a decimal's scale.
bool write_signed_text(std::string_view text, CellSink& sink);
bool write_unsigned_text(std::string_view text, CellSink& sink);
bool write_float_text(std::string_view text, CellSink& sink);
bool write_decimal_text(std::string_view text, CellSink& sink);

// "0x" and two upper-case hex digits per byte; "0x" for no bytes.
std::string hex_literal(std::span<const unsigned char> bytes);

bool is_valid_utf8(std::string_view text);


}  // namespace ostrafel::db
