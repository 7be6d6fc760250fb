#include "tds/time.hpp"

#include <fmt/format.h>

namespace ostrafel::tds {

std::expected<std::uint8_t, TdsError> time_byte_length(std::uint8_t scale) {
  if (scale <= 2) return 3;
  if (scale <= 4) return 4;
  if (scale <= 7) return 5;
  return std::unexpected(TdsError::protocol(fmt::format("timen: invalid scale {}", scale)));
}

namespace {
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

std::expected<void, TdsError> encode_time(const Time& t, std::vector<std::uint8_t>& out) {
  auto len = time_byte_length(t.scale);
  if (!len) return std::unexpected(len.error());
  if (t.increments >> (8 * *len) != 0) {
    return std::unexpected(
        TdsError::protocol(fmt::format("time: {} increments do not fit {} bytes", t.increments, *len)));
  }
  put_le(out, t.increments, *len);
  return {};
}

std::expected<void, TdsError> encode_date(const Date& d, std::vector<std::uint8_t>& out) {
  if (d.days > 0xFFFFFF) {
    return std::unexpected(TdsError::protocol(fmt::format("date: day count {} does not fit 3 bytes", d.days)));
  }
  put_le(out, d.days, 3);
  return {};
}

std::expected<void, TdsError> encode_datetime2(const DateTime2& v, std::vector<std::uint8_t>& out) {
  if (auto r = encode_time(v.time, out); !r) return r;
  return encode_date(v.date, out);
}

std::expected<void, TdsError> encode_datetimeoffset(const DateTimeOffset& v, std::vector<std::uint8_t>& out) {
  if (auto r = encode_datetime2(v.datetime2, out); !r) return r;
  put_le(out, static_cast<std::uint16_t>(v.offset), 2);
  return {};
}

void encode_datetime(const DateTime& v, std::vector<std::uint8_t>& out) {
  put_le(out, static_cast<std::uint32_t>(v.days), 4);
  put_le(out, v.seconds_fragments, 4);
}

void encode_smalldatetime(const SmallDateTime& v, std::vector<std::uint8_t>& out) {
  put_le(out, v.days, 2);
  put_le(out, v.seconds_fragments, 2);
}

// ---- calendar -------------------------------------------------------------

namespace {
constexpr std::int32_t k_min_year = -262143;
constexpr std::int32_t k_max_year = 262142;

const std::int64_t k_ce_epoch = days_from_civil(CivilDate{1, 1, 1});

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : k[m - 1];
}

std::string fraction_text(std::uint32_t ns) {
  if (ns == 0) return {};
  if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
  if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
  return fmt::format(".{:09}", ns);
}
}  // namespace

std::optional<NaiveDate> NaiveDate::from_ymd(std::int32_t year, unsigned month, unsigned day) {
  if (year < k_min_year || year > k_max_year || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return NaiveDate(year, month, day);
}

std::optional<NaiveDate> NaiveDate::from_days_since_ce(std::int64_t days) {
  // Keep the arithmetic far from overflow before the year check.
  if (days < -200'000'000 || days > 200'000'000) return std::nullopt;
  const CivilDate c = civil_from_days(days + k_ce_epoch);
  if (c.year < k_min_year || c.year > k_max_year) return std::nullopt;
  return NaiveDate(static_cast<std::int32_t>(c.year), c.month, c.day);
}

std::int64_t NaiveDate::days_since_ce() const { return days_from_civil(CivilDate{year_, month_, day_}) - k_ce_epoch; }

std::string NaiveDate::to_text() const {
  if (year_ >= 0 && year_ <= 9999) return fmt::format("{:04}-{:02}-{:02}", year_, month_, day_);
  return fmt::format("{}{:04}-{:02}-{:02}", year_ < 0 ? '-' : '+', year_ < 0 ? -static_cast<std::int64_t>(year_) : year_,
                     month_, day_);
}

std::string NaiveTime::to_text() const {
  return fmt::format("{:02}:{:02}:{:02}{}", hour(), minute(), second(), fraction_text(nanosecond()));
}

std::optional<NaiveDateTime> NaiveDateTime::plus_seconds(std::int64_t seconds) const {
  constexpr std::int64_t k_day = 86400;
  const std::int64_t tod = static_cast<std::int64_t>(time.nanos / 1'000'000'000ULL);
  const std::uint64_t sub = time.nanos % 1'000'000'000ULL;
  std::int64_t total = tod + seconds;
  std::int64_t day_shift = total >= 0 ? total / k_day : -((-total + k_day - 1) / k_day);
  std::int64_t new_tod = total - day_shift * k_day;
  auto d = NaiveDate::from_days_since_ce(date.days_since_ce() + day_shift);
  if (!d) return std::nullopt;
  return NaiveDateTime{*d, NaiveTime{static_cast<std::uint64_t>(new_tod) * 1'000'000'000ULL + sub}};
}

std::string NaiveDateTime::to_text() const { return date.to_text() + " " + time.to_text(); }

std::optional<NaiveDateTime> OffsetDateTime::local() const { return utc.plus_seconds(offset_seconds); }

std::string OffsetDateTime::to_text() const {
  auto l = local();
  const NaiveDateTime& shown = l ? *l : utc;
  std::int32_t minutes = offset_seconds >= 0 ? (offset_seconds + 30) / 60 : -((-offset_seconds + 30) / 60);
  char sign = minutes < 0 ? '-' : '+';
  std::int32_t m = minutes < 0 ? -minutes : minutes;
  return fmt::format("{}T{}{}{:02}:{:02}", shown.date.to_text(), shown.time.to_text(), sign, m / 60, m % 60);
}

}  // namespace ostrafel::tds
