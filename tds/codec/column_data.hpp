#pragma once
// ColumnData: one column value in eighteen kinds, each holding a value or
// NULL; the typed NULL of a column; the value conversions through which the
// rest of the program reads a value.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tds/codec/type_info.hpp"
#include "tds/error.hpp"
#include "tds/numeric.hpp"
#include "tds/time.hpp"
#include "tds/xml.hpp"

namespace ostrafel::tds {

// 16 bytes in RFC 4122 (display) order.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  // 36 lower-case characters, groups 8-4-4-4-12.
  std::string to_text() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// The wire order of a GUID: first 4 bytes reversed, next 2 and 2 reversed.
Uuid uuid_from_wire(const std::uint8_t* wire16);
void uuid_to_wire(const Uuid& u, std::uint8_t* wire16);

// The kinds in the order of ColumnData::Value's alternatives.
enum class ColumnKind : std::uint8_t {
  U8,
  I16,
  I32,
  I64,
  F32,
  F64,
  Bit,
  String,
  Guid,
  Binary,
  Numeric,
  Xml,
  DateTime,
  SmallDateTime,
  Time,
  Date,
  DateTime2,
  DateTimeOffset,
};

const char* column_kind_name(ColumnKind k);

struct ColumnData {
  using Value = std::variant<std::optional<std::uint8_t>, std::optional<std::int16_t>, std::optional<std::int32_t>,
                             std::optional<std::int64_t>, std::optional<float>, std::optional<double>,
                             std::optional<bool>, std::optional<std::string>, std::optional<Uuid>,
                             std::optional<std::vector<std::uint8_t>>, std::optional<Numeric>,
                             std::optional<XmlData>, std::optional<DateTime>, std::optional<SmallDateTime>,
                             std::optional<Time>, std::optional<Date>, std::optional<DateTime2>,
                             std::optional<DateTimeOffset>>;
  Value value;

  ColumnKind kind() const { return static_cast<ColumnKind>(value.index()); }
  bool is_null() const;

  template <ColumnKind K>
  static ColumnData null() {
    ColumnData d;
    d.value.template emplace<static_cast<std::size_t>(K)>();
    return d;
  }
  template <ColumnKind K, class T>
  static ColumnData of(T&& v) {
    ColumnData d;
    d.value.template emplace<static_cast<std::size_t>(K)>(std::forward<T>(v));
    return d;
  }
  // In-place forms of null() and of() for the decoders.
  template <ColumnKind K>
  void set_null() {
    value.template emplace<static_cast<std::size_t>(K)>();
  }
  template <ColumnKind K, class T>
  void set(T&& v) {
    value.template emplace<static_cast<std::size_t>(K)>(std::forward<T>(v));
  }
  template <ColumnKind K>
  const auto& get() const {
    return std::get<static_cast<std::size_t>(K)>(value);
  }

  friend bool operator==(const ColumnData&, const ColumnData&) = default;
};

// kind() reads the variant's index as a ColumnKind: the enumerators name the
// alternatives in order, one each.
namespace detail {
template <ColumnKind K, class T>
constexpr bool kind_holds =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(K), ColumnData::Value>, std::optional<T>>;
}  // namespace detail
static_assert(std::variant_size_v<ColumnData::Value> == static_cast<std::size_t>(ColumnKind::DateTimeOffset) + 1);
static_assert(detail::kind_holds<ColumnKind::U8, std::uint8_t> && detail::kind_holds<ColumnKind::I16, std::int16_t> &&
              detail::kind_holds<ColumnKind::I32, std::int32_t> && detail::kind_holds<ColumnKind::I64, std::int64_t> &&
              detail::kind_holds<ColumnKind::F32, float> && detail::kind_holds<ColumnKind::F64, double> &&
              detail::kind_holds<ColumnKind::Bit, bool> && detail::kind_holds<ColumnKind::String, std::string> &&
              detail::kind_holds<ColumnKind::Guid, Uuid> &&
              detail::kind_holds<ColumnKind::Binary, std::vector<std::uint8_t>> &&
              detail::kind_holds<ColumnKind::Numeric, Numeric> && detail::kind_holds<ColumnKind::Xml, XmlData> &&
              detail::kind_holds<ColumnKind::DateTime, DateTime> &&
              detail::kind_holds<ColumnKind::SmallDateTime, SmallDateTime> &&
              detail::kind_holds<ColumnKind::Time, Time> && detail::kind_holds<ColumnKind::Date, Date> &&
              detail::kind_holds<ColumnKind::DateTime2, DateTime2> &&
              detail::kind_holds<ColumnKind::DateTimeOffset, DateTimeOffset>);

// Diagnostic rendering inside error texts: I32(5), String(NULL), Numeric(-1.5).
std::string column_data_debug(const ColumnData& d);

// The ColumnData kind whose NULL stands for a NULL of this column (NBCROW).
// sql_variant and UDT columns are refused.
std::expected<ColumnData, TdsError> typed_null(const TypeInfo& ti);

// Value conversions: a value or NULL of an accepted kind, else a Conversion
// error "cannot interpret {} as an {} value".
std::expected<std::optional<std::uint8_t>, TdsError> value_as_u8(const ColumnData& d);
std::expected<std::optional<std::int16_t>, TdsError> value_as_i16(const ColumnData& d);
std::expected<std::optional<std::int32_t>, TdsError> value_as_i32(const ColumnData& d);
std::expected<std::optional<std::int64_t>, TdsError> value_as_i64(const ColumnData& d);
std::expected<std::optional<float>, TdsError> value_as_f32(const ColumnData& d);
std::expected<std::optional<double>, TdsError> value_as_f64(const ColumnData& d);
std::expected<std::optional<bool>, TdsError> value_as_bool(const ColumnData& d);
std::expected<std::optional<std::string_view>, TdsError> value_as_string(const ColumnData& d);
std::expected<std::optional<std::span<const std::uint8_t>>, TdsError> value_as_bytes(const ColumnData& d);
std::expected<std::optional<Uuid>, TdsError> value_as_uuid(const ColumnData& d);
std::expected<std::optional<Numeric>, TdsError> value_as_numeric(const ColumnData& d);
std::expected<std::optional<NaiveDate>, TdsError> value_as_naive_date(const ColumnData& d);
std::expected<std::optional<NaiveTime>, TdsError> value_as_naive_time(const ColumnData& d);
std::expected<std::optional<NaiveDateTime>, TdsError> value_as_naive_datetime(const ColumnData& d);
std::expected<std::optional<OffsetDateTime>, TdsError> value_as_datetime_offset(const ColumnData& d);

// Value in parameter form (an RPC parameter): its own TYPE_INFO, then the
// value; a NULL of any kind is the single byte 0x1F.
std::expected<void, TdsError> encode_param_value(const ColumnData& d, std::vector<std::uint8_t>& out);

}  // namespace ostrafel::tds
