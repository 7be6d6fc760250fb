/*
 * Works on single column values: it names and prints them, makes a null that fits a column's type,
 * converts a value to a requested C++ type, and encodes it as a parameter. A value keeps its kind
 * even when it is null, and most decisions start from that kind. The conversions return a value,
 * an empty optional for null, or a conversion error whose text comes from the debug printer. Dates
 * and times pass through shared helpers that turn day counts and scaled ticks into calendar
 * values. Parameter encoding appends type information and then the value to the caller's buffer,
 * with integers in little-endian order.
 */
#include "tds/codec/column_data.hpp"

#include <cstring>
#include <iterator>
#include <type_traits>
#include <fmt/format.h>

#include "tds/codec/utf16.hpp"

namespace ostrafel::tds {

// Prints the bytes in stored order as lower-case hex. Hyphens go before bytes 4, 6, 8 and 10,
// which gives groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4 hyphens make the 36 characters
// reserved.
std::string Uuid::to_text() const {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[bytes[i] >> 4]);
    s.push_back(hex[bytes[i] & 0xF]);
  }
  return s;
}

// The wire holds the first three groups (4, 2 and 2 bytes) in little-endian order and the last
// eight bytes as they are printed. Wire bytes 33 22 11 00 55 44 77 66 become the text
// 00112233-4455-6677. The caller must supply 16 readable bytes.
Uuid uuid_from_wire(const std::uint8_t* w) {
  Uuid u;
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) u.bytes[i] = w[order[i]];
  return u;
}

// Reversing the bytes inside a group undoes itself, so the same index table serves both
// directions. w must have room for 16 bytes.
void uuid_to_wire(const Uuid& u, std::uint8_t* w) {
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) w[i] = u.bytes[order[i]];
}

// The kind's number is the index, so this list must follow the order of the ColumnKind
// enumerators.
const char* column_kind_name(ColumnKind k) {
  static const char* names[] = {"U8",      "I16",  "I32",      "I64",           "F32",  "F64",
                                "Bit",     "String", "Guid",   "Binary",        "Numeric", "Xml",
                                "DateTime", "SmallDateTime", "Time", "Date", "DateTime2", "DateTimeOffset"};
  // Guards the count against the variant's alternatives; two names in swapped places would still
  // compile.
  static_assert(std::size(names) == std::variant_size_v<ColumnData::Value>);
  return names[static_cast<std::size_t>(k)];
}

bool ColumnData::is_null() const {
  return std::visit([](const auto& o) { return !o.has_value(); }, value);
}

namespace {

// Dereferences the optional without a test, so d must not be null. column_data_debug checks that
// before calling.
std::string payload_debug(const ColumnData& d) {
  switch (d.kind()) {
    case ColumnKind::U8: return fmt::format("{}", *d.get<ColumnKind::U8>());
    case ColumnKind::I16: return fmt::format("{}", *d.get<ColumnKind::I16>());
    case ColumnKind::I32: return fmt::format("{}", *d.get<ColumnKind::I32>());
    case ColumnKind::I64: return fmt::format("{}", *d.get<ColumnKind::I64>());
    case ColumnKind::F32: return fmt::format("{}", *d.get<ColumnKind::F32>());
    case ColumnKind::F64: return fmt::format("{}", *d.get<ColumnKind::F64>());
    case ColumnKind::Bit: return *d.get<ColumnKind::Bit>() ? "true" : "false";
    // The {:?} form quotes the text and escapes special characters, so line breaks and quotes
    // inside a value stay readable in a message.
    case ColumnKind::String: return fmt::format("{:?}", *d.get<ColumnKind::String>());
    case ColumnKind::Guid: return d.get<ColumnKind::Guid>()->to_text();
    // Prints the size instead of the content, which keeps messages short for large values.
    case ColumnKind::Binary: return fmt::format("{} bytes", d.get<ColumnKind::Binary>()->size());
    case ColumnKind::Numeric: return d.get<ColumnKind::Numeric>()->debug_text();
    case ColumnKind::Xml: return fmt::format("{:?}", d.get<ColumnKind::Xml>()->data);
    case ColumnKind::DateTime: {
      const auto& v = *d.get<ColumnKind::DateTime>();
      return fmt::format("days: {}, seconds_fragments: {}", v.days, v.seconds_fragments);
    }
    case ColumnKind::SmallDateTime: {
      const auto& v = *d.get<ColumnKind::SmallDateTime>();
      return fmt::format("days: {}, seconds_fragments: {}", v.days, v.seconds_fragments);
    }
    case ColumnKind::Time: {
      const auto& v = *d.get<ColumnKind::Time>();
      return fmt::format("increments: {}, scale: {}", v.increments, v.scale);
    }
    case ColumnKind::Date: return fmt::format("days: {}", d.get<ColumnKind::Date>()->days);
    case ColumnKind::DateTime2: {
      const auto& v = *d.get<ColumnKind::DateTime2>();
      return fmt::format("date: {}, increments: {}, scale: {}", v.date.days, v.time.increments, v.time.scale);
    }
    case ColumnKind::DateTimeOffset: {
      const auto& v = *d.get<ColumnKind::DateTimeOffset>();
      return fmt::format("date: {}, increments: {}, scale: {}, offset: {}", v.datetime2.date.days,
                         v.datetime2.time.increments, v.datetime2.time.scale, v.offset);
    }
  }
  return {};
}

// Builds the error shared by the value_as functions, for example "cannot interpret I32(5) as an u8
// value". The article is passed in and printed as given.
TdsError cannot_interpret(const ColumnData& d, const char* article, const char* target) {
  return TdsError::conversion(fmt::format("cannot interpret {} as {} {} value", column_data_debug(d), article, target));
}

template <ColumnKind K>
bool is_null_of(const ColumnData& d) {
  return d.kind() == K && d.is_null();
}

// 1900-01-01 is a valid date, so callers dereference the result without a test.
std::optional<NaiveDate> epoch_1900() { return NaiveDate::from_ymd(1900, 1, 1); }

// Converts ticks of 10^-scale seconds to nanoseconds since midnight. At scale 7 a tick is 100 ns,
// so 123 increments give 12300 ns.
std::optional<NaiveTime> time_of_day(const Time& t) {
  // A scale above 9 would make the exponent 9 - scale negative.
  if (t.scale > 9) return std::nullopt;
  // The product is formed in 128 bits, since scaling by up to 10^9 can exceed 64 bits before the
  // modulo brings it down.
  UInt128 ns = static_cast<UInt128>(t.increments) * pow10_u128(9 - t.scale);
  // A count of a full day or more wraps instead of failing: 86401 increments at scale 0 become one
  // second past midnight.
  ns %= static_cast<UInt128>(86400ULL * 1'000'000'000ULL);
  return NaiveTime{static_cast<std::uint64_t>(ns)};
}

// Empty when either half cannot be represented; the callers turn that into a conversion error. The
// day count goes in unchanged, without the 1900 offset that DateTime and SmallDateTime need.
std::optional<NaiveDateTime> datetime2_value(const DateTime2& v) {
  auto date = NaiveDate::from_days_since_ce(v.date.days);
  auto time = time_of_day(v.time);
  if (!date || !time) return std::nullopt;
  return NaiveDateTime{*date, *time};
}

}  // namespace

// Gives text such as I32(5) or I32(NULL). The null test must come first because payload_debug
// reads the value.
std::string column_data_debug(const ColumnData& d) {
  return fmt::format("{}({})", column_kind_name(d.kind()), d.is_null() ? "NULL" : payload_debug(d));
}

// Picks the kind that a null in such a column carries, so that later conversions can judge it by
// kind as they do a real value.
std::expected<ColumnData, TdsError> typed_null(const TypeInfo& ti) {
  using K = ColumnKind;
  if (auto* f = std::get_if<FixedLenKind>(&ti)) {
    switch (*f) {
      // The typeless Null becomes an I32 null. The u8, i16 and i64 conversions therefore accept an
      // I32 null alongside their own kind.
      case FixedLenKind::Null:
      case FixedLenKind::Int4: return ColumnData::null<K::I32>();
      case FixedLenKind::Int1: return ColumnData::null<K::U8>();
      case FixedLenKind::Bit: return ColumnData::null<K::Bit>();
      case FixedLenKind::Int2: return ColumnData::null<K::I16>();
      case FixedLenKind::Datetime4: return ColumnData::null<K::SmallDateTime>();
      case FixedLenKind::Float4: return ColumnData::null<K::F32>();
      case FixedLenKind::Money4:
      case FixedLenKind::Money: return ColumnData::null<K::Numeric>();
      case FixedLenKind::Float8: return ColumnData::null<K::F64>();
      case FixedLenKind::Datetime: return ColumnData::null<K::DateTime>();
      case FixedLenKind::Int8: return ColumnData::null<K::I64>();
    }
  }
  if (std::holds_alternative<XmlTypeInfo>(ti)) return ColumnData::null<K::Xml>();
  VarLenKind kind;
  std::uint32_t len = 0;
  // Set when the type came with precision and scale. No length is read in that case and len stays
  // 0, so Intn and Floatn below must not choose a width from it.
  bool precision_form = false;
  if (auto* v = std::get_if<VarLenContext>(&ti)) {
    kind = v->type;
    len = v->len;
  } else {
    kind = std::get<VarLenSizedPrecision>(ti).ty;
    precision_form = true;
  }
  switch (kind) {
    case VarLenKind::Image:
    case VarLenKind::BigVarBin:
    case VarLenKind::BigBinary: return ColumnData::null<K::Binary>();
    case VarLenKind::Text:
    case VarLenKind::NText:
    case VarLenKind::BigVarChar:
    case VarLenKind::BigChar:
    case VarLenKind::NVarchar:
    case VarLenKind::NChar: return ColumnData::null<K::String>();
    case VarLenKind::Guid: return ColumnData::null<K::Guid>();
    case VarLenKind::Intn:
      if (precision_form) return ColumnData::null<K::I32>();
      switch (len) {
        case 1: return ColumnData::null<K::U8>();
        case 2: return ColumnData::null<K::I16>();
        case 4: return ColumnData::null<K::I32>();
        // Lengths other than 1, 2 and 4 end here, 8 among them.
        default: return ColumnData::null<K::I64>();
      }
    case VarLenKind::Daten: return ColumnData::null<K::Date>();
    case VarLenKind::Timen: return ColumnData::null<K::Time>();
    case VarLenKind::Datetime2: return ColumnData::null<K::DateTime2>();
    case VarLenKind::DatetimeOffsetn: return ColumnData::null<K::DateTimeOffset>();
    case VarLenKind::Bitn: return ColumnData::null<K::Bit>();
    case VarLenKind::Decimaln:
    case VarLenKind::Numericn: return ColumnData::null<K::Numeric>();
    case VarLenKind::Floatn:
      // A 4-byte column gives F32 and other lengths give F64, except that the precision form gives
      // F32 regardless of len.
      if (precision_form || len == 4) return ColumnData::null<K::F32>();
      return ColumnData::null<K::F64>();
    case VarLenKind::Money: return ColumnData::null<K::Numeric>();
    // The length is not consulted, so a null from a 4-byte column is a DateTime null too.
    // value_as_naive_datetime treats nulls of both kinds alike.
    case VarLenKind::Datetimen: return ColumnData::null<K::DateTime>();
    case VarLenKind::Xml: return ColumnData::null<K::Xml>();
    case VarLenKind::SSVariant: return ColumnData::null<K::String>();
    case VarLenKind::Udt: return ColumnData::null<K::Binary>();
  }
  return std::unexpected(TdsError::protocol("not yet implemented"));
}

// ---- conversions ----------------------------------------------------------

using K = ColumnKind;

// Numbers are not widened or narrowed: an I16 holding 5 is an error here. Returning nullopt means
// success with a null, which is different from the unexpected error below it.
std::expected<std::optional<std::uint8_t>, TdsError> value_as_u8(const ColumnData& d) {
  if (d.kind() == K::U8) return d.get<K::U8>();
  if (is_null_of<K::I32>(d)) return std::nullopt;
  return std::unexpected(cannot_interpret(d, "an", "u8"));
}

std::expected<std::optional<std::int16_t>, TdsError> value_as_i16(const ColumnData& d) {
  if (d.kind() == K::I16) return d.get<K::I16>();
  // Nulls of these kinds carry no number to convert, so they pass as null, while a non-null U8 or
  // I32 is refused.
  if (is_null_of<K::U8>(d) || is_null_of<K::I32>(d)) return std::nullopt;
  return std::unexpected(cannot_interpret(d, "an", "i16"));
}

std::expected<std::optional<std::int32_t>, TdsError> value_as_i32(const ColumnData& d) {
  if (d.kind() == K::I32) return d.get<K::I32>();
  // U8 is the one foreign null accepted here; an I16 or I64 null is an error.
  if (is_null_of<K::U8>(d)) return std::nullopt;
  return std::unexpected(cannot_interpret(d, "an", "i32"));
}

std::expected<std::optional<std::int64_t>, TdsError> value_as_i64(const ColumnData& d) {
  if (d.kind() == K::I64) return d.get<K::I64>();
  if (is_null_of<K::U8>(d) || is_null_of<K::I32>(d)) return std::nullopt;
  return std::unexpected(cannot_interpret(d, "an", "i64"));
}

// No null of another kind is accepted, so even the I32 null that typed_null gives for a typeless
// column is an error. The bool, string, bytes, uuid and numeric conversions follow the same rule.
std::expected<std::optional<float>, TdsError> value_as_f32(const ColumnData& d) {
  if (d.kind() == K::F32) return d.get<K::F32>();
  return std::unexpected(cannot_interpret(d, "an", "f32"));
}

std::expected<std::optional<double>, TdsError> value_as_f64(const ColumnData& d) {
  if (d.kind() == K::F64) return d.get<K::F64>();
  return std::unexpected(cannot_interpret(d, "an", "f64"));
}

std::expected<std::optional<bool>, TdsError> value_as_bool(const ColumnData& d) {
  if (d.kind() == K::Bit) return d.get<K::Bit>();
  return std::unexpected(cannot_interpret(d, "an", "bool"));
}

// The view does not own its text, so it must not outlive the value that holds it. An empty string
// comes back as an empty view and a null as nullopt, and callers must keep the two apart.
std::expected<std::optional<std::string_view>, TdsError> value_as_string(const ColumnData& d) {
  if (d.kind() != K::String) return std::unexpected(cannot_interpret(d, "a", "String"));
  const auto& v = d.get<K::String>();
  if (!v) return std::nullopt;
  return std::string_view(*v);
}

// Borrows the bytes as value_as_string borrows text, with the same limit on lifetime.
std::expected<std::optional<std::span<const std::uint8_t>>, TdsError> value_as_bytes(const ColumnData& d) {
  if (d.kind() != K::Binary) return std::unexpected(cannot_interpret(d, "a", "byte slice"));
  const auto& v = d.get<K::Binary>();
  if (!v) return std::nullopt;
  return std::span<const std::uint8_t>(*v);
}

std::expected<std::optional<Uuid>, TdsError> value_as_uuid(const ColumnData& d) {
  if (d.kind() == K::Guid) return d.get<K::Guid>();
  return std::unexpected(cannot_interpret(d, "an", "Uuid"));
}

std::expected<std::optional<Numeric>, TdsError> value_as_numeric(const ColumnData& d) {
  if (d.kind() == K::Numeric) return d.get<K::Numeric>();
  return std::unexpected(cannot_interpret(d, "an", "Numeric"));
}

std::expected<std::optional<NaiveDate>, TdsError> value_as_naive_date(const ColumnData& d) {
  if (d.kind() != K::Date) return std::unexpected(cannot_interpret(d, "an", "NaiveDate"));
  const auto& v = d.get<K::Date>();
  if (!v) return std::nullopt;
  auto date = NaiveDate::from_days_since_ce(v->days);
  // A day count outside the calendar range gives the same error as a wrong kind; the debug text in
  // the message, such as Date(days: ...), tells the two apart.
  if (!date) return std::unexpected(cannot_interpret(d, "an", "NaiveDate"));
  return *date;
}

std::expected<std::optional<NaiveTime>, TdsError> value_as_naive_time(const ColumnData& d) {
  if (d.kind() != K::Time) return std::unexpected(cannot_interpret(d, "an", "NaiveTime"));
  const auto& v = d.get<K::Time>();
  if (!v) return std::nullopt;
  auto t = time_of_day(*v);
  // Fails for a scale above 9. Too many increments do not fail, because time_of_day wraps them.
  if (!t) return std::unexpected(cannot_interpret(d, "an", "NaiveTime"));
  return *t;
}

// Accepts three kinds that store time differently. A break inside the switch leads to the shared
// conversion error at the end, and a DateTimeOffset value goes there too, since dropping its
// offset would lose information.
std::expected<std::optional<NaiveDateTime>, TdsError> value_as_naive_datetime(const ColumnData& d) {
  switch (d.kind()) {
    case K::DateTime: {
      const auto& v = d.get<K::DateTime>();
      if (!v) return std::nullopt;
      // Days are counted from 1900-01-01, so that date's own day number is added first.
      auto date = NaiveDate::from_days_since_ce(epoch_1900()->days_since_ce() + v->days);
      if (!date) break;
      std::uint64_t seconds = v->seconds_fragments / 300;
      // A fragment is 1/300 of a second. Multiplying before dividing keeps the part below a
      // second: 301 fragments give 1,003,333,333 ns, and the modulo leaves 3,333,333 beside the 1
      // whole second computed above. The product needs 64 bits, as a single second's 300 fragments
      // already exceed 32 bits once multiplied.
      std::uint64_t nanos = (static_cast<std::uint64_t>(v->seconds_fragments) * 1'000'000'000ULL / 300) % 1'000'000'000ULL;
      // Seconds past the end of a day wrap to its start, and the date does not move on.
      std::uint64_t tod = (seconds % 86400) * 1'000'000'000ULL + nanos;
      return NaiveDateTime{*date, NaiveTime{tod}};
    }
    case K::SmallDateTime: {
      const auto& v = d.get<K::SmallDateTime>();
      if (!v) return std::nullopt;
      // For this kind the field counts minutes, not fragments, and 1439 is the last minute of a
      // day. Larger counts are refused here, whereas DateTime wraps them.
      if (v->seconds_fragments > 1439) break;
      auto date = NaiveDate::from_days_since_ce(epoch_1900()->days_since_ce() + v->days);
      if (!date) break;
      // Minutes to nanoseconds: 90 becomes 5,400,000,000,000, which is 01:30.
      return NaiveDateTime{*date, NaiveTime{static_cast<std::uint64_t>(v->seconds_fragments) * 60'000'000'000ULL}};
    }
    case K::DateTime2: {
      const auto& v = d.get<K::DateTime2>();
      if (!v) return std::nullopt;
      auto dt = datetime2_value(*v);
      if (!dt) break;
      return *dt;
    }
    default: break;
  }
  return std::unexpected(cannot_interpret(d, "an", "NaiveDateTime"));
}

std::expected<std::optional<OffsetDateTime>, TdsError> value_as_datetime_offset(const ColumnData& d) {
  if (d.kind() == K::DateTimeOffset) {
    const auto& v = d.get<K::DateTimeOffset>();
    if (!v) return std::nullopt;
    auto utc = datetime2_value(v->datetime2);
    // The stored date and time are taken as UTC and the offset as minutes, limited to less than
    // one day either way. The result wants seconds, so 120 becomes 7200. A failed test falls
    // through to the error below.
    if (utc && v->offset > -1440 && v->offset < 1440) return OffsetDateTime{*utc, v->offset * 60};
  }
  return std::unexpected(cannot_interpret(d, "a", "DateTime<FixedOffset>"));
}

// ---- parameter form -------------------------------------------------------

namespace {

// Appends the low n bytes of v, least significant first: 0x1F40 with n = 2 gives 40 1F. Higher
// bytes are dropped silently, so callers check the range beforehand. n must not exceed 8, as a
// shift by 64 bits is undefined.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Fills in a length field that was reserved earlier with put_le. The bytes from at to at + n must
// already exist in out.
void patch_le(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A PLP body of UTF-16 text in one chunk; the terminator only after a
// non-empty chunk.
std::expected<void, TdsError> put_plp_utf16(std::vector<std::uint8_t>& out, std::string_view text) {
  put_le(out, k_plp_unknown_length, 8);
  // The UTF-16 size is known after conversion, so four bytes are reserved here and patched later.
  // The place is kept as an index because appending may move the vector's storage.
  std::size_t len_at = out.size();
  put_le(out, 0, 4);
  std::size_t start = out.size();
  if (utf8_to_utf16le(text, out) < 0) return std::unexpected(TdsError::utf8());
  std::size_t bytes = out.size() - start;
  // The chunk length field has four bytes; a larger size would be cut off by patch_le.
  if (bytes > 0xFFFFFFFFULL) {
    return std::unexpected(TdsError::protocol(fmt::format("a text of {} UTF-16 bytes does not fit one chunk", bytes)));
  }
  patch_le(out, len_at, bytes, 4);
  // For an empty text the patched length is itself the zero that ends the body, so a second zero
  // would leave four stray bytes in the stream. The text "ab" gives the length 04 00 00 00, then
  // 61 00 62 00, then four zero bytes.
  if (bytes != 0) put_le(out, 0, 4);
  return {};
}

// floatn of 4 or 8 bytes: the value's IEEE bits.
template <class Float>
void put_floatn(std::vector<std::uint8_t>& out, Float f) {
  constexpr std::uint8_t width = sizeof(Float);
  std::conditional_t<width == 4, std::uint32_t, std::uint64_t> bits;
  // Copying through memcpy reads the bits without breaking the aliasing rules.
  std::memcpy(&bits, &f, width);
  // The width appears twice, first as the size in the type and then as the length of this value. A
  // float of 1.5 becomes 6D 04 04 00 00 C0 3F.
  out.insert(out.end(), {0x6D, width, width});
  put_le(out, bits, width);
}

// nvarchar(4000) with a zero collation, or nvarchar(max) for a longer text.
std::expected<void, TdsError> put_nvarchar(std::vector<std::uint8_t>& out, const std::string& s) {
  // The test counts UTF-8 bytes, not characters. A UTF-8 byte yields at most one UTF-16 unit, so
  // 4000 bytes can never need more than the 8000 declared below. The test is cautious: 1334
  // three-byte characters take 4002 bytes and use the max form, though they need just 2668 bytes
  // in UTF-16.
  if (s.size() > 4000) {
    out.insert(out.end(), {0xE7, 0xFF, 0xFF, 0, 0, 0, 0, 0});
    return put_plp_utf16(out, s);
  }
  // 40 1F is 8000, the maximum size in bytes, and the five zeros are the collation.
  out.insert(out.end(), {0xE7, 0x40, 0x1F, 0, 0, 0, 0, 0});
  std::size_t len_at = out.size();
  put_le(out, 0, 2);
  std::size_t start = out.size();
  if (utf8_to_utf16le(s, out) < 0) return std::unexpected(TdsError::utf8());
  // At most 8000, so two bytes are enough. An empty string gets length 0 and stays distinct from
  // null.
  patch_le(out, len_at, out.size() - start, 2);
  return {};
}

// varbinary(8000), or varbinary(max) in one chunk for a longer value.
std::expected<void, TdsError> put_varbinary(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& b) {
  // Up to 8000 bytes the length fits the two-byte field, and an empty value is sent with length 0.
  if (b.size() <= 8000) {
    out.insert(out.end(), {0xA5, 0x40, 0x1F});
    put_le(out, b.size(), 2);
    out.insert(out.end(), b.begin(), b.end());
    return {};
  }
  if (b.size() > 0xFFFFFFFFULL) {
    return std::unexpected(TdsError::protocol(fmt::format("a binary value of {} bytes does not fit one chunk", b.size())));
  }
  out.insert(out.end(), {0xA5, 0xFF, 0xFF});
  put_le(out, k_plp_unknown_length, 8);
  put_le(out, b.size(), 4);
  out.insert(out.end(), b.begin(), b.end());
  // Written without a test, since a value that gets here has more than 8000 bytes and its chunk
  // cannot be empty.
  put_le(out, 0, 4);
  return {};
}

// The type information of time (0x29), datetime2 (0x2A) and datetimeoffset
// (0x2B): the scale, then the value's byte count, the time's bytes and
// `date_bytes` more.
std::expected<void, TdsError> put_scaled_type(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t scale,
                                              std::uint8_t date_bytes) {
  auto len = time_byte_length(scale);
  if (!len) return std::unexpected(len.error());
  // The byte count must equal what the matching encode function appends next. If the time takes 5
  // bytes, datetime2 declares 8 and datetimeoffset 10.
  out.insert(out.end(), {type, scale, static_cast<std::uint8_t>(*len + date_bytes)});
  return {};
}

}  // namespace

// Appends to out and leaves its existing content alone. On an error out may already hold part of
// the parameter, so the caller must drop what was added.
std::expected<void, TdsError> encode_param_value(const ColumnData& d, std::vector<std::uint8_t>& out) {
  if (d.is_null()) {
    // A null of whatever kind is this one byte, so its kind is not sent. The test must precede the
    // switch, whose cases read the value without checking.
    out.push_back(0x1F);
    return {};
  }
  switch (d.kind()) {
    // The four integer kinds share type byte 0x26 and differ in the size that follows. An I16 of
    // -2 becomes 26 02 02 FE FF.
    case K::U8: out.insert(out.end(), {0x26, 0x01, 0x01, *d.get<K::U8>()}); return {};
    case K::I16: out.insert(out.end(), {0x26, 0x02, 0x02}); put_le(out, static_cast<std::uint16_t>(*d.get<K::I16>()), 2); return {};
    case K::I32: out.insert(out.end(), {0x26, 0x04, 0x04}); put_le(out, static_cast<std::uint32_t>(*d.get<K::I32>()), 4); return {};
    case K::I64: out.insert(out.end(), {0x26, 0x08, 0x08}); put_le(out, static_cast<std::uint64_t>(*d.get<K::I64>()), 8); return {};
    case K::F32: put_floatn(out, *d.get<K::F32>()); return {};
    case K::F64: put_floatn(out, *d.get<K::F64>()); return {};
    case K::Bit: out.insert(out.end(), {0x68, 0x01, 0x01, static_cast<std::uint8_t>(*d.get<K::Bit>() ? 1 : 0)}); return {};
    case K::Guid: {
      out.insert(out.end(), {0x24, 0x10, 0x10});
      std::size_t at = out.size();
      out.resize(at + 16);
      // The pointer is taken after resize, which may move the storage, and the 16 new bytes are
      // exactly what uuid_to_wire fills.
      uuid_to_wire(*d.get<K::Guid>(), out.data() + at);
      return {};
    }
    case K::String: return put_nvarchar(out, *d.get<K::String>());
    case K::Binary: return put_varbinary(out, *d.get<K::Binary>());
    case K::Numeric: {
      const Numeric& n = *d.get<K::Numeric>();
      // Size, precision and scale form the type information; whatever follows them comes from
      // Numeric itself.
      out.insert(out.end(), {0x6C, n.byte_length(), n.precision(), n.scale()});
      n.encode(out);
      return {};
    }
    case K::Xml:
      out.insert(out.end(), {0xF1, 0x00});
      // XML takes the chunked form at every length, so an empty document relies on the empty-chunk
      // rule in put_plp_utf16.
      return put_plp_utf16(out, d.get<K::Xml>()->data);
    case K::DateTime:
      out.insert(out.end(), {0x6F, 0x08, 0x08});
      encode_datetime(*d.get<K::DateTime>(), out);
      return {};
    case K::SmallDateTime:
      // Same type byte as DateTime; the size 4 instead of 8 is what tells the two apart.
      out.insert(out.end(), {0x6F, 0x04, 0x04});
      encode_smalldatetime(*d.get<K::SmallDateTime>(), out);
      return {};
    case K::Date:
      // A date has no scale, and its type carries no maximum size, so the 3 is the length of the
      // value itself.
      out.insert(out.end(), {0x28, 0x03});
      return encode_date(*d.get<K::Date>(), out);
    case K::Time: {
      const Time& t = *d.get<K::Time>();
      // A scale that time_byte_length refuses stops here, before type bytes or value are written.
      // The next two cases work the same way.
      if (auto type = put_scaled_type(out, 0x29, t.scale, 0); !type) return type;
      return encode_time(t, out);
    }
    case K::DateTime2: {
      const DateTime2& v = *d.get<K::DateTime2>();
      if (auto type = put_scaled_type(out, 0x2A, v.time.scale, 3); !type) return type;
      return encode_datetime2(v, out);
    }
    case K::DateTimeOffset: {
      const DateTimeOffset& v = *d.get<K::DateTimeOffset>();
      // The 5 extra bytes are 3 for the date and 2 for the offset.
      if (auto type = put_scaled_type(out, 0x2B, v.datetime2.time.scale, 5); !type) return type;
      return encode_datetimeoffset(v, out);
    }
  }
  return {};
}

}  // namespace ostrafel::tds
