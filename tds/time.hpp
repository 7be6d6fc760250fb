#pragma once
// The six SQL Server date and time value types as they travel on the wire,
// their wire forms, and the calendar types the value conversions produce.
// Calendar arithmetic is our own 64-bit day count (proleptic Gregorian).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tds/error.hpp"

namespace ostrafel::tds {

// Days since 1900-01-01 (may be negative) and 1/300 s ticks since midnight.
struct DateTime {
  std::int32_t days = 0;
  std::uint32_t seconds_fragments = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Days since 1900-01-01 and minutes since midnight (the field keeps the wire name).
struct SmallDateTime {
  std::uint16_t days = 0;
  std::uint16_t seconds_fragments = 0;
  friend bool operator==(const SmallDateTime&, const SmallDateTime&) = default;
};

// Days since 0001-01-01, at most 0xFFFFFF.
struct Date {
  std::uint32_t days = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

// Time since midnight in units of 10^-scale seconds, scale 0-7.
struct Time {
  std::uint64_t increments = 0;
  std::uint8_t scale = 7;
  friend bool operator==(const Time&, const Time&) = default;
};

struct DateTime2 {
  Date date;
  Time time;
  friend bool operator==(const DateTime2&, const DateTime2&) = default;
};

// The date and time in UTC, offset in minutes east of UTC.
struct DateTimeOffset {
  DateTime2 datetime2;
  std::int16_t offset = 0;
  friend bool operator==(const DateTimeOffset&, const DateTimeOffset&) = default;
};

// Byte length of a time of this scale: 3 (0-2), 4 (3-4), 5 (5-7);
// "timen: invalid scale {}" above 7.
std::expected<std::uint8_t, TdsError> time_byte_length(std::uint8_t scale);

// Wire forms (no length prefix). Counts that do not fit their width are refused.
std::expected<void, TdsError> encode_time(const Time& t, std::vector<std::uint8_t>& out);
std::expected<void, TdsError> encode_date(const Date& d, std::vector<std::uint8_t>& out);
std::expected<void, TdsError> encode_datetime2(const DateTime2& v, std::vector<std::uint8_t>& out);
std::expected<void, TdsError> encode_datetimeoffset(const DateTimeOffset& v, std::vector<std::uint8_t>& out);
void encode_datetime(const DateTime& v, std::vector<std::uint8_t>& out);
void encode_smalldatetime(const SmallDateTime& v, std::vector<std::uint8_t>& out);

// A day of the proleptic Gregorian calendar; year 0 is 1 BC.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31, valid for the month
};

// Days since 1970-01-01 and back.
constexpr std::int64_t days_from_civil(const CivilDate& date) {
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned m = date.month;
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{y + (m <= 2 ? 1 : 0), m, d};
}

// A calendar date, years -262143..262142.
class NaiveDate {
 public:
  static std::optional<NaiveDate> from_ymd(std::int32_t year, unsigned month, unsigned day);
  // Days counted from 0001-01-01 (day 0).
  static std::optional<NaiveDate> from_days_since_ce(std::int64_t days);

  std::int32_t year() const { return year_; }
  unsigned month() const { return month_; }
  unsigned day() const { return day_; }
  std::int64_t days_since_ce() const;
  // 0001-01-01; years outside 0..9999 with sign and at least four digits.
  std::string to_text() const;

  friend bool operator==(const NaiveDate&, const NaiveDate&) = default;

 private:
  NaiveDate(std::int32_t y, unsigned m, unsigned d) : year_(y), month_(m), day_(d) {}
  std::int32_t year_;
  unsigned month_;
  unsigned day_;
};

// Time of day with nanosecond precision.
struct NaiveTime {
  std::uint64_t nanos = 0;  // < 86400 * 10^9

  unsigned hour() const { return static_cast<unsigned>(nanos / 3'600'000'000'000ULL); }
  unsigned minute() const { return static_cast<unsigned>(nanos / 60'000'000'000ULL % 60); }
  unsigned second() const { return static_cast<unsigned>(nanos / 1'000'000'000ULL % 60); }
  std::uint32_t nanosecond() const { return static_cast<std::uint32_t>(nanos % 1'000'000'000ULL); }
  // HH:MM:SS with .mmm, .uuuuuu or .nnnnnnnnn when there is a fraction.
  std::string to_text() const;

  friend bool operator==(const NaiveTime&, const NaiveTime&) = default;
};

struct NaiveDateTime {
  NaiveDate date;
  NaiveTime time;
  // Adds whole seconds (may be negative); nothing when the date leaves the range.
  std::optional<NaiveDateTime> plus_seconds(std::int64_t seconds) const;
  std::string to_text() const;  // date text, space, time text
  friend bool operator==(const NaiveDateTime&, const NaiveDateTime&) = default;
};

struct OffsetDateTime {
  NaiveDateTime utc;
  std::int32_t offset_seconds = 0;
  // The wall-clock date and time in the value's own offset.
  std::optional<NaiveDateTime> local() const;
  // RFC 3339 with the local date and time: 2024-01-31T10:00:00+02:00.
  std::string to_text() const;
  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

}  // namespace ostrafel::tds
