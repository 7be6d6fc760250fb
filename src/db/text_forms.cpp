/*
 * Turns dates, times, numbers and bytes into fixed text forms and reads the servers' text back.
 * The put functions write into a caller's buffer and return the new end, so the longer forms chain
 * the shorter ones, and the append functions run them on a stack buffer. The ISO readers work on a
 * copy of the view and move the caller's view only on success. The number writers check a text
 * first and touch the sink only once it has passed.
 */
#include "src/db/text_forms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ostrafel::db {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits.
std::optional<unsigned> read_fixed_digits(std::string_view& text, std::size_t n) {
  // The view moves only once all n digits have been read, so a failure leaves it as it was.
  if (text.size() < n) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  text.remove_prefix(n);
  return v;
}

bool consume(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    // Century years are leap only when divisible by 400: February has 29 days in 2000 but 28 in
    // 1900.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

}  // namespace

bool is_valid_date(const CivilDate& date) {
  // The month range is tested first because days_in_month indexes its table with month - 1.
  return date.month >= 1 && date.month <= 12 && date.day >= 1 &&
         date.day <= days_in_month(date.year, date.month);
}

// Each form is put together in a small buffer: the string forms append it
// in one go, and a cell's text can be handed on without a string at all.
char* put_date_text(char* p, const CivilDate& date) {
  // Years of up to four digits go out as two pairs, 2024 as 20 and 24. Below zero the width of 5
  // includes the sign, so -1 becomes -0001.
  if (date.year >= 0 && date.year <= 9999) {
    const auto year = static_cast<unsigned>(date.year);
    p = put_two_digits(p, year / 100);
    p = put_two_digits(p, year % 100);
  } else {
    // Years past 9999 as the servers write them; years before 1 counted
    // from year 0 (1 BC), with their sign.
    p = date.year > 0 ? fmt::format_to(p, "{}", date.year) : fmt::format_to(p, "{:05}", date.year);
  }
  *p++ = '-';
  p = put_two_digits(p, date.month);
  *p++ = '-';
  return put_two_digits(p, date.day);
}

char* put_time_text(char* p, const TimeOfDay& time) {
  p = put_two_digits(p, time.hour);
  *p++ = ':';
  p = put_two_digits(p, time.minute);
  *p++ = ':';
  p = put_two_digits(p, time.second);
  // Zero must stay out of this block: the loop that strips trailing zeros would never end on it.
  if (time.nanos != 0) {
    // The fraction without its trailing zeros, as the servers write it.
    std::uint32_t fraction = time.nanos;
    int digits = 9;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    *p++ = '.';
    // Filled from the right, so leading zeros appear by themselves: 1000 nanoseconds is stripped
    // to 1 with 6 digits left and gives 000001.
    for (int i = digits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    p += digits;
  }
  return p;
}

char* put_datetime_text(char* p, const CivilDate& date, const TimeOfDay& time) {
  p = put_date_text(p, date);
  *p++ = ' ';
  return put_time_text(p, time);
}

char* put_offset_datetime_text(char* p, const CivilDate& date, const TimeOfDay& time, std::int32_t offset_seconds) {
  p = put_date_text(p, date);
  *p++ = 'T';
  p = put_time_text(p, time);
  const bool negative = offset_seconds < 0;
  // Widened before the sign is dropped, since the lowest 32-bit value has no positive counterpart
  // in 32 bits.
  const std::int64_t magnitude = negative ? -static_cast<std::int64_t>(offset_seconds) : offset_seconds;
  // Adding half a minute before the division rounds to the nearest: 19800 s gives 330 minutes,
  // written 05:30, and -20 s gives 0, which takes a plus sign.
  const std::int64_t minutes = (magnitude + 30) / 60;
  *p++ = negative && minutes != 0 ? '-' : '+';
  p = put_two_digits(p, static_cast<unsigned>(minutes / 60 % 100));
  *p++ = ':';
  return put_two_digits(p, static_cast<unsigned>(minutes % 60));
}

void append_date_text(std::string& out, const CivilDate& date) {
  char buf[kMostDateTimeText];
  out.append(buf, put_date_text(buf, date));
}

void append_time_text(std::string& out, const TimeOfDay& time) {
  char buf[kMostDateTimeText];
  out.append(buf, put_time_text(buf, time));
}

void append_datetime_text(std::string& out, const CivilDate& date, const TimeOfDay& time) {
  char buf[kMostDateTimeText];
  out.append(buf, put_datetime_text(buf, date, time));
}

void append_offset_datetime_text(std::string& out, const CivilDate& date, const TimeOfDay& time,
                                 std::int32_t offset_seconds) {
  char buf[kMostDateTimeText];
  out.append(buf, put_offset_datetime_text(buf, date, time, offset_seconds));
}

std::optional<CivilDate> read_iso_date(std::string_view& text) {
  std::string_view rest = text;
  std::size_t year_digits = 0;
  std::int64_t year = 0;
  while (year_digits < rest.size() && is_digit(rest[year_digits])) {
    // A thirteenth digit fails the read, which keeps the sum far below the 64-bit limit.
    if (year_digits >= 12) return std::nullopt;
    year = year * 10 + (rest[year_digits] - '0');
    ++year_digits;
  }
  if (year_digits < 4) return std::nullopt;
  rest.remove_prefix(year_digits);
  if (!consume(rest, '-')) return std::nullopt;
  auto month = read_fixed_digits(rest, 2);
  if (!month || !consume(rest, '-')) return std::nullopt;
  auto day = read_fixed_digits(rest, 2);
  if (!day) return std::nullopt;
  CivilDate date{year, *month, *day};
  if (!is_valid_date(date)) return std::nullopt;
  text = rest;
  return date;
}

std::optional<TimeOfDay> read_iso_time(std::string_view& text) {
  std::string_view rest = text;
  auto hour = read_fixed_digits(rest, 2);
  if (!hour || !consume(rest, ':')) return std::nullopt;
  auto minute = read_fixed_digits(rest, 2);
  if (!minute || !consume(rest, ':')) return std::nullopt;
  auto second = read_fixed_digits(rest, 2);
  if (!second) return std::nullopt;
  // Second 60 passes with any hour and minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  TimeOfDay time{*hour, *minute, *second, 0};
  if (consume(rest, '.')) {
    std::size_t n = 0;
    std::uint32_t fraction = 0;
    while (n < rest.size() && is_digit(rest[n])) {
      if (n >= 9) return std::nullopt;
      fraction = fraction * 10 + static_cast<std::uint32_t>(rest[n] - '0');
      ++n;
    }
    if (n == 0) return std::nullopt;
    // Scales the digits read to nanoseconds: .5 is 5 with n = 1 and is multiplied by ten eight
    // times to 500000000. With nine digits at most, the value fits 32 bits.
    for (std::size_t i = n; i < 9; ++i) fraction *= 10;
    time.nanos = fraction;
    rest.remove_prefix(n);
  }
  text = rest;
  return time;
}

bool is_plain_decimal(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // One side of the point may be empty, so .5 and 5. pass, but a lone point, a lone sign and an
  // empty text do not. A second point ends up in the fraction and fails the digit test below.
  if (whole.empty() && fraction.empty()) return false;
  return std::all_of(whole.begin(), whole.end(), is_digit) && std::all_of(fraction.begin(), fraction.end(), is_digit);
}

std::string hex_literal(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(2 + 2 * bytes.size(), '\0');
  out[0] = '0';
  out[1] = 'x';
  std::size_t at = 2;
  for (unsigned char b : bytes) {
    out[at++] = kHex[b >> 4];
    out[at++] = kHex[b & 0x0F];
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    if (static_cast<std::size_t>(end - p) < len) return false;
    for (std::size_t i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The smallest code point that needs each length, indexed by that length, exposes overlong
    // forms: C0 80 decodes to 0, below 0x80. Surrogates and values past 0x10FFFF are refused too.
    static constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += len;
  }
  return true;
}

bool write_signed_text(std::string_view text, CellSink& sink) {
  // from_chars takes no leading plus and reports overflow, so +5 and 9223372036854775808 both
  // answer false.
  auto v = parse_number<std::int64_t>(text);
  if (!v) return false;
  sink.integer(*v);
  return true;
}

bool write_unsigned_text(std::string_view text, CellSink& sink) {
  auto v = parse_number<std::uint64_t>(text);
  if (!v) return false;
  sink.unsigned_integer(*v);
  return true;
}

bool write_float_text(std::string_view text, CellSink& sink) {
  // "NaN", "Infinity" and "-Infinity" are values too.
  if (text.empty() || !parse_number<double>(text)) return false;
  // plain_text requires printable ASCII without quotes or backslashes, which is confirmed here.
  // The double was parsed only as a test; the server's spelling is what goes on.
  for (const char c : text) {
    if (c < ' ' || c > '~' || c == '"' || c == '\\') return false;
  }
  sink.plain_text(text);
  return true;
}

bool write_decimal_text(std::string_view text, CellSink& sink) {
  if (!is_plain_decimal(text)) return false;
  sink.plain_text(text);
  return true;
}

}  // namespace ostrafel::db
