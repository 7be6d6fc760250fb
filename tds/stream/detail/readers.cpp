#include "tds/stream/detail/readers.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <type_traits>
#include <variant>

#include "tds/codec/codepage.hpp"
#include "tds/codec/utf16.hpp"

namespace ostrafel::tds::detail {

St collect(Ctx& c, std::uint64_t& remaining, std::vector<std::uint8_t>& dst) {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, c.in.available()));
  if (n != 0) {
    dst.insert(dst.end(), c.p(), c.p() + n);
    c.in.consume(n);
    remaining -= n;
  }
  return remaining == 0 ? St::Done : c.short_of();
}

TdsError invalid_utf16_data() { return TdsError::io(IoErrorKind::InvalidData, "Invalid UTF-16 data."); }

namespace {

St read_string(Ctx& c, StrState& s, std::string& out, unsigned prefix) {
  if (s.phase == 0) {
    if (!c.has(prefix)) return c.short_of();
    std::size_t units = prefix == 1 ? c.p()[0] : le16(c.p());
    std::size_t bytes = units * 2;
    out.clear();
    if (c.has(prefix + bytes)) {  // fast path: the whole text is buffered
      bool ok = utf16le_to_utf8(std::span<const std::uint8_t>(c.p() + prefix, bytes), out);
      c.in.consume(prefix + bytes);
      return ok ? St::Done : c.fail(invalid_utf16_data());
    }
    c.in.consume(prefix);
    s.units.clear();
    s.units.reserve(bytes);
    s.remaining = bytes;
    s.phase = 1;
  }
  St st = collect(c, s.remaining, s.units);
  if (st != St::Done) return st;
  out.clear();
  bool ok = utf16le_to_utf8(s.units, out);
  s.reset();
  return ok ? St::Done : c.fail(invalid_utf16_data());
}

}  // namespace

St read_b_varchar(Ctx& c, StrState& s, std::string& out) { return read_string(c, s, out, 1); }
St read_us_varchar(Ctx& c, StrState& s, std::string& out) { return read_string(c, s, out, 2); }

// ---- column values --------------------------------------------------------

namespace {

using K = ColumnKind;

// money and smallmoney: whole ten-thousandths, kept exact as decimals with
// four places (money is the high half, then the low half).
constexpr std::uint8_t k_money_scale = 4;

Numeric money8(const std::uint8_t* p) {
  const auto high = static_cast<std::uint64_t>(le32(p));
  const std::uint64_t low = le32(p + 4);
  return *Numeric::create(static_cast<std::int64_t>((high << 32) | low), k_money_scale);
}
Numeric money4(const std::uint8_t* p) { return *Numeric::create(static_cast<std::int32_t>(le32(p)), k_money_scale); }

float f32_of(const std::uint8_t* p) {
  std::uint32_t bits = le32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
double f64_of(const std::uint8_t* p) {
  std::uint64_t bits = le64(p);
  double f;
  std::memcpy(&f, &bits, 8);
  return f;
}

DateTime datetime8(const std::uint8_t* p) { return DateTime{static_cast<std::int32_t>(le32(p)), le32(p + 4)}; }
SmallDateTime datetime4(const std::uint8_t* p) { return SmallDateTime{le16(p), le16(p + 2)}; }

bool time_pair_valid(std::uint32_t scale, int len) {
  return (scale <= 2 && len == 3) || ((scale == 3 || scale == 4) && len == 4) || (scale >= 5 && scale <= 7 && len == 5);
}
TdsError timen_error(std::uint32_t scale) { return TdsError::protocol(fmt::format("timen: invalid length {}", scale)); }

std::uint64_t le_n(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void set_fixed(FixedLenKind k, const std::uint8_t* p, ColumnData& out) {
  switch (k) {
    case FixedLenKind::Null: out.set_null<K::Bit>(); break;
    case FixedLenKind::Int1: out.set<K::U8>(p[0]); break;
    case FixedLenKind::Bit: out.set<K::Bit>(p[0] != 0); break;
    case FixedLenKind::Int2: out.set<K::I16>(static_cast<std::int16_t>(le16(p))); break;
    case FixedLenKind::Int4: out.set<K::I32>(static_cast<std::int32_t>(le32(p))); break;
    case FixedLenKind::Int8: out.set<K::I64>(static_cast<std::int64_t>(le64(p))); break;
    case FixedLenKind::Float4: out.set<K::F32>(f32_of(p)); break;
    case FixedLenKind::Float8: out.set<K::F64>(f64_of(p)); break;
    case FixedLenKind::Money: out.set<K::Numeric>(money8(p)); break;
    case FixedLenKind::Money4: out.set<K::Numeric>(money4(p)); break;
    case FixedLenKind::Datetime: out.set<K::DateTime>(datetime8(p)); break;
    case FixedLenKind::Datetime4: out.set<K::SmallDateTime>(datetime4(p)); break;
  }
}

St fixed_value(Ctx& c, FixedLenKind k, ColumnData& out) {
  const unsigned w = fixed_len_width(k);
  if (!c.has(w)) return c.short_of();
  set_fixed(k, c.p(), out);
  c.in.consume(w);
  return St::Done;
}

// Kinds whose value is a 1-byte length and at most 16 bytes.
bool short_length_valid(const VarLenContext& v, unsigned L) {
  switch (v.type) {
    case VarLenKind::Intn: return L == 0 || L == 1 || L == 2 || L == 4 || L == 8;
    case VarLenKind::Bitn: return L <= 1;
    case VarLenKind::Floatn:
    case VarLenKind::Money: return L == 0 || L == 4 || L == 8;
    case VarLenKind::Datetimen: return L == 4 || L == 8 || (L == 0 && (v.len == 4 || v.len == 8));
    case VarLenKind::Guid: return L == 0 || L == 16;
    case VarLenKind::Daten: return L == 0 || L == 3;
    case VarLenKind::Timen: return L == 0 || time_pair_valid(v.len, static_cast<int>(L));
    case VarLenKind::Datetime2: return L == 0 || time_pair_valid(v.len, static_cast<int>(L) - 3);
    case VarLenKind::DatetimeOffsetn: return L == 0 || time_pair_valid(v.len, static_cast<int>(L) - 5);
    default: return false;
  }
}

TdsError short_length_error(const VarLenContext& v, unsigned L) {
  switch (v.type) {
    case VarLenKind::Intn: return TdsError::protocol(fmt::format("intn: length of {} is invalid", L));
    case VarLenKind::Bitn: return TdsError::protocol(fmt::format("bitn: length of {} is invalid", L));
    case VarLenKind::Floatn: return TdsError::protocol(fmt::format("floatn: length of {} is invalid", L));
    case VarLenKind::Money: return TdsError::protocol(fmt::format("money: length of {} is invalid", L));
    case VarLenKind::Datetimen: return TdsError::protocol(fmt::format("datetimen: length of {} is invalid", v.len));
    case VarLenKind::Guid: return TdsError::protocol(fmt::format("guid: length of {} is invalid", L));
    case VarLenKind::Daten: return TdsError::protocol(fmt::format("daten: length of {} is invalid", L));
    case VarLenKind::Timen:
    case VarLenKind::Datetime2:
    case VarLenKind::DatetimeOffsetn: return timen_error(v.len);
    default:
      return TdsError::protocol(fmt::format("invalid or unsupported column type: {}", static_cast<unsigned>(v.type)));
  }
}

St short_value(Ctx& c, const VarLenContext& v, ColumnData& out) {
  if (!c.has(1)) return c.short_of();
  const unsigned L = c.p()[0];
  if (!short_length_valid(v, L)) {
    c.in.consume(1);
    return c.fail(short_length_error(v, L));
  }
  if (!c.has(1 + L)) return c.short_of();
  const std::uint8_t* p = c.p() + 1;
  switch (v.type) {
    case VarLenKind::Intn:
      switch (L) {
        case 0:
          if (v.len == 1) out.set_null<K::U8>();
          else if (v.len == 2) out.set_null<K::I16>();
          else if (v.len == 4) out.set_null<K::I32>();
          else out.set_null<K::I64>();
          break;
        case 1: out.set<K::U8>(p[0]); break;
        case 2: out.set<K::I16>(static_cast<std::int16_t>(le16(p))); break;
        case 4: out.set<K::I32>(static_cast<std::int32_t>(le32(p))); break;
        default: out.set<K::I64>(static_cast<std::int64_t>(le64(p))); break;
      }
      break;
    case VarLenKind::Bitn:
      out = L == 0 ? ColumnData::null<K::Bit>() : ColumnData::of<K::Bit>(p[0] != 0);
      break;
    case VarLenKind::Floatn:
      if (L == 0) out = v.len == 4 ? ColumnData::null<K::F32>() : ColumnData::null<K::F64>();
      else if (L == 4) out.set<K::F32>(f32_of(p));
      else out.set<K::F64>(f64_of(p));
      break;
    case VarLenKind::Money:
      if (L == 0) out.set_null<K::Numeric>();
      else out.set<K::Numeric>(L == 8 ? money8(p) : money4(p));
      break;
    case VarLenKind::Datetimen:
      if (L == 0) out = v.len == 4 ? ColumnData::null<K::SmallDateTime>() : ColumnData::null<K::DateTime>();
      else if (L == 8) out.set<K::DateTime>(datetime8(p));
      else out.set<K::SmallDateTime>(datetime4(p));
      break;
    case VarLenKind::Guid:
      out = L == 0 ? ColumnData::null<K::Guid>() : ColumnData::of<K::Guid>(uuid_from_wire(p));
      break;
    case VarLenKind::Daten:
      out = L == 0 ? ColumnData::null<K::Date>() : ColumnData::of<K::Date>(Date{static_cast<std::uint32_t>(le_n(p, 3))});
      break;
    case VarLenKind::Timen:
      if (L == 0) out.set_null<K::Time>();
      else out.set<K::Time>(Time{le_n(p, static_cast<int>(L)), static_cast<std::uint8_t>(v.len)});
      break;
    case VarLenKind::Datetime2:
    case VarLenKind::DatetimeOffsetn: {
      const bool with_offset = v.type == VarLenKind::DatetimeOffsetn;
      if (L == 0) {
        out = with_offset ? ColumnData::null<K::DateTimeOffset>() : ColumnData::null<K::DateTime2>();
        break;
      }
      const int tl = static_cast<int>(L) - (with_offset ? 5 : 3);
      DateTime2 dt{Date{static_cast<std::uint32_t>(le_n(p + tl, 3))},
                   Time{le_n(p, tl), static_cast<std::uint8_t>(v.len)}};
      if (with_offset) {
        out.set<K::DateTimeOffset>(DateTimeOffset{dt, static_cast<std::int16_t>(le16(p + tl + 3))});
      } else {
        out.set<K::DateTime2>(dt);
      }
      break;
    }
    default: break;
  }
  c.in.consume(1 + L);
  return St::Done;
}

St decimal_value(Ctx& c, const VarLenSizedPrecision& d, ColumnData& out) {
  if (!c.has(1)) return c.short_of();
  const unsigned L = c.p()[0];
  if (L == 0) {
    c.in.consume(1);
    out.set_null<K::Numeric>();
    return St::Done;
  }
  if (!c.has(2)) return c.short_of();
  const std::uint8_t sign = c.p()[1];
  if (sign > 1) {
    c.in.consume(2);
    return c.fail(TdsError::protocol("decimal: invalid sign"));
  }
  if (L != 5 && L != 9 && L != 13 && L != 17) {
    c.in.consume(2);
    return c.fail(TdsError::protocol(fmt::format("decimal/numeric: invalid length of {} received", L)));
  }
  if (!c.has(1 + L)) return c.short_of();
  const std::uint8_t* p = c.p() + 2;
  UInt128 mag = 0;
  for (int i = static_cast<int>(L) - 2; i >= 0; --i) mag = (mag << 8) | p[i];
  c.in.consume(1 + L);
  if (mag >= pow10_u128(k_max_numeric_precision)) {
    return c.fail(TdsError::protocol("decimal: value beyond precision 38"));
  }
  UInt128 bits = sign == 1 ? mag : UInt128(0) - mag;
  auto n = Numeric::create(static_cast<Int128>(bits), d.scale);
  if (!n) return c.fail(n.error());
  out.set<K::Numeric>(*n);
  return St::Done;
}

enum class Conv : std::uint8_t { Bytes, CodePage, Utf16, NText, Xml };

St finish_bytes(Ctx& c, Conv conv, const TypeInfo& ti, std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>* owned,
                ColumnData& out) {
  switch (conv) {
    case Conv::Bytes:
      if (owned) out.set<K::Binary>(std::move(*owned));
      else out.set<K::Binary>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      return St::Done;
    case Conv::CodePage: {
      const auto& v = std::get<VarLenContext>(ti);
      if (!v.collation) return c.fail(TdsError::encoding("no collation for character data"));
      auto enc = collation_encoding(*v.collation);
      if (!enc) return c.fail(enc.error());
      // A byte the code page cannot decode spoils only its own character.
      std::string s;
      decode_text_lossy(*enc, bytes, s);
      out.set<K::String>(std::move(s));
      return St::Done;
    }
    case Conv::NText:
      if (bytes.size() % 2 != 0) {
        return c.fail(TdsError::protocol(fmt::format("ntext: odd data length {}", bytes.size())));
      }
      [[fallthrough]];
    case Conv::Utf16:
    case Conv::Xml: {
      if (bytes.size() % 2 != 0) return c.fail(TdsError::protocol("nvarchar: invalid plp length"));
      std::string s;
      // A lone surrogate spoils only its own character.
      utf16le_to_utf8_lossy(bytes, s);
      if (conv == Conv::Xml) {
        out.set<K::Xml>(XmlData{std::move(s), std::get<XmlTypeInfo>(ti).schema});
      } else {
        out.set<K::String>(std::move(s));
      }
      return St::Done;
    }
  }
  return St::Done;
}

ColumnData null_of(Conv conv) {
  switch (conv) {
    case Conv::Bytes: return ColumnData::null<K::Binary>();
    case Conv::Xml: return ColumnData::null<K::Xml>();
    default: return ColumnData::null<K::String>();
  }
}

enum Phase : std::uint8_t { Start = 0, ShortData = 1, PlpChunkHeader = 2, PlpChunkData = 3, TextData = 4 };

Conv conv_of(VarLenKind kind) {
  switch (kind) {
    case VarLenKind::BigVarBin:
    case VarLenKind::BigBinary:
    case VarLenKind::Image: return Conv::Bytes;
    case VarLenKind::BigVarChar:
    case VarLenKind::BigChar:
    case VarLenKind::Text: return Conv::CodePage;
    case VarLenKind::NText: return Conv::NText;
    case VarLenKind::Xml: return Conv::Xml;
    default: return Conv::Utf16;
  }
}

// The steps of a byte value below are inline: they run for every cell.
//
// A value of `len` bytes after `head` bytes of framing: finished straight from
// the buffer when all of it is there (finish(bytes, nullptr)); else the head is
// consumed and vs set to gather the value in `phase` (nullopt).
template <class Finish>
inline std::optional<St> finish_or_gather(Ctx& c, std::size_t head, std::size_t len, std::uint8_t phase, ValueState& vs,
                                          Finish finish) {
  if (c.has(head + len)) {  // fast path
    St st = finish(std::span<const std::uint8_t>(c.p() + head, len), nullptr);
    c.in.consume(head + len);
    return st;
  }
  c.in.consume(head);
  vs.bytes.reserve(std::min<std::size_t>(len, k_max_prealloc));
  vs.remaining = len;
  vs.phase = phase;
  return std::nullopt;
}

// Finishes a value from the bytes gathered in vs, which starts over.
template <class Finish>
inline St finish_gathered(ValueState& vs, Finish finish) {
  std::vector<std::uint8_t> owned = std::move(vs.bytes);
  vs.reset();
  return finish(std::span<const std::uint8_t>(owned), &owned);
}

// The start of a value in each framing: text pointer, 2-byte length, PLP. A
// NULL or wholly buffered value is finished here, and a missing length waits;
// otherwise vs is set to gather the rest (nullopt).
template <class Finish>
inline std::optional<St> start_text_pointer(Ctx& c, Conv conv, ValueState& vs, ColumnData& out, Finish finish) {
  if (!c.has(1)) return c.short_of();
  const std::size_t tp = c.p()[0];
  if (tp == 0) {
    c.in.consume(1);
    out = null_of(conv);
    return St::Done;
  }
  const std::size_t head = 1 + tp + 8 + 4;
  if (!c.has(head)) return c.short_of();
  return finish_or_gather(c, head, le32(c.p() + 1 + tp + 8), TextData, vs, finish);
}

template <class Finish>
inline std::optional<St> start_short(Ctx& c, Conv conv, ValueState& vs, ColumnData& out, Finish finish) {
  if (!c.has(2)) return c.short_of();
  const std::uint16_t len = le16(c.p());
  if (len == 0xFFFF) {
    c.in.consume(2);
    out = null_of(conv);
    return St::Done;
  }
  return finish_or_gather(c, 2, len, ShortData, vs, finish);
}

inline std::optional<St> start_plp(Ctx& c, Conv conv, ValueState& vs, ColumnData& out) {
  if (!c.has(8)) return c.short_of();
  const std::uint64_t total = le64(c.p());
  c.in.consume(8);
  if (total == k_plp_null) {
    out = null_of(conv);
    return St::Done;
  }
  if (total != k_plp_unknown_length) {
    vs.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, k_max_prealloc)));
  }
  vs.phase = PlpChunkHeader;
  return std::nullopt;
}

St byte_value(Ctx& c, const TypeInfo& ti, VarLenKind kind, std::uint64_t declared, ValueState& vs, ColumnData& out) {
  const Conv conv = conv_of(kind);
  const auto finish = [&](std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>* owned) {
    return finish_bytes(c, conv, ti, bytes, owned, out);
  };
  if (vs.phase == Start) {
    const bool text_pointer = kind == VarLenKind::Image || kind == VarLenKind::Text || kind == VarLenKind::NText;
    const std::optional<St> started = text_pointer        ? start_text_pointer(c, conv, vs, out, finish)
                                      : declared < 0xFFFF ? start_short(c, conv, vs, out, finish)
                                                          : start_plp(c, conv, vs, out);
    if (started) return *started;
  }
  for (;;) {
    switch (vs.phase) {
      case ShortData:
      case TextData: {
        St st = collect(c, vs.remaining, vs.bytes);
        if (st != St::Done) return st;
        return finish_gathered(vs, finish);
      }
      case PlpChunkHeader: {
        if (!c.has(4)) return c.short_of();
        const std::uint32_t chunk = le32(c.p());
        c.in.consume(4);
        if (chunk == 0) return finish_gathered(vs, finish);
        vs.remaining = chunk;
        vs.phase = PlpChunkData;
        break;
      }
      case PlpChunkData: {
        St st = collect(c, vs.remaining, vs.bytes);
        if (st != St::Done) return st;
        vs.phase = PlpChunkHeader;
        break;
      }
      default: return c.fail(TdsError::protocol("value decoder in an unknown state"));
    }
  }
}

// ---- sql_variant ------------------------------------------------------------
// A variant value: base type byte, property byte count, properties, then the
// value in its base type's form without a length. It is decoded as a value of
// a column of that base type, from the framing such a column's values have.

std::expected<ColumnData, TdsError> decode_variant(std::span<const std::uint8_t> b) {
  const auto unsupported = [&] {
    return std::unexpected(
        TdsError::protocol(fmt::format("sql_variant: unsupported base type {}", b.empty() ? 0u : unsigned{b[0]})));
  };
  if (b.size() < 2 || b.size() < 2u + b[1]) return std::unexpected(TdsError::protocol("sql_variant: value too short"));
  const std::uint8_t base = b[0];
  const std::span<const std::uint8_t> props = b.subspan(2, b[1]);
  const std::span<const std::uint8_t> value = b.subspan(2u + b[1]);

  TypeInfo ti;
  std::vector<std::uint8_t> framed;
  const auto with_length_byte = [&] {
    if (value.size() > 0xFF) return false;
    framed.push_back(static_cast<std::uint8_t>(value.size()));
    return true;
  };
  if (auto fixed = fixed_len_kind(base)) {
    if (*fixed == FixedLenKind::Null || value.size() != fixed_len_width(*fixed)) return unsupported();
    ti = *fixed;
  } else if (auto kind = type_byte_to_type(base)) {
    switch (*kind) {
      case VarLenKind::Guid:
      case VarLenKind::Daten:
        if (!props.empty() || !with_length_byte()) return unsupported();
        ti = VarLenContext{*kind, *kind == VarLenKind::Guid ? 16u : 3u, std::nullopt};
        break;
      case VarLenKind::Timen:
      case VarLenKind::Datetime2:
      case VarLenKind::DatetimeOffsetn:
        if (props.size() != 1 || !with_length_byte()) return unsupported();
        ti = VarLenContext{*kind, props[0], std::nullopt};
        break;
      case VarLenKind::Decimaln:
      case VarLenKind::Numericn:
        if (props.size() != 2 || !with_length_byte()) return unsupported();
        ti = VarLenSizedPrecision{*kind, 17, props[0], props[1]};
        break;
      case VarLenKind::BigVarBin:
      case VarLenKind::BigBinary:
      case VarLenKind::BigVarChar:
      case VarLenKind::BigChar:
      case VarLenKind::NVarchar:
      case VarLenKind::NChar: {
        const bool text = *kind != VarLenKind::BigVarBin && *kind != VarLenKind::BigBinary;
        if (props.size() != (text ? 7u : 2u) || value.size() >= 0xFFFF) return unsupported();
        std::optional<Collation> collation;
        if (text) collation = Collation{le32(props.data()), props[4]};
        ti = VarLenContext{*kind, le16(props.data() + (text ? 5 : 0)), collation};
        framed.push_back(static_cast<std::uint8_t>(value.size() & 0xFF));
        framed.push_back(static_cast<std::uint8_t>(value.size() >> 8));
        break;
      }
      default: return unsupported();
    }
  } else {
    return unsupported();
  }
  framed.insert(framed.end(), value.begin(), value.end());
  MessageReader reader;
  reader.feed(framed, true);
  Ctx inner{reader, std::nullopt};
  ValueState vs;
  ColumnData out;
  if (decode_column_data(inner, ti, vs, out) != St::Done || reader.available() != 0) {
    if (inner.error) return std::unexpected(std::move(*inner.error));
    return std::unexpected(TdsError::protocol("sql_variant: value does not fit its base type"));
  }
  return out;
}

enum VariantPhase : std::uint8_t { VariantStart = 0, VariantData = 1 };

St variant_value(Ctx& c, ValueState& vs, ColumnData& out) {
  const auto finish = [&](std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>*) {
    auto decoded = decode_variant(bytes);
    if (!decoded) return c.fail(std::move(decoded.error()));
    out = std::move(*decoded);
    return St::Done;
  };
  if (vs.phase == VariantStart) {
    if (!c.has(4)) return c.short_of();
    const std::uint32_t len = le32(c.p());
    if (len == 0) {
      c.in.consume(4);
      out = ColumnData::null<K::String>();
      return St::Done;
    }
    if (auto started = finish_or_gather(c, 4, len, VariantData, vs, finish)) return *started;
  }
  St st = collect(c, vs.remaining, vs.bytes);
  if (st != St::Done) return st;
  return finish_gathered(vs, finish);
}

St var_len_value(Ctx& c, const TypeInfo& ti, const VarLenContext& v, ValueState& vs, ColumnData& out) {
  switch (v.type) {
    case VarLenKind::BigVarBin:
    case VarLenKind::BigBinary:
    case VarLenKind::BigVarChar:
    case VarLenKind::BigChar:
    case VarLenKind::NVarchar:
    case VarLenKind::NChar:
    case VarLenKind::Image:
    case VarLenKind::Text:
    case VarLenKind::NText: return byte_value(c, ti, v.type, v.len, vs, out);
    case VarLenKind::Udt: return byte_value(c, ti, VarLenKind::BigVarBin, v.len, vs, out);
    case VarLenKind::SSVariant: return variant_value(c, vs, out);
    case VarLenKind::Decimaln:
    case VarLenKind::Numericn: return decimal_value(c, VarLenSizedPrecision{v.type, 0, 0, 0}, out);
    case VarLenKind::Xml:
      return c.fail(
          TdsError::protocol(fmt::format("invalid or unsupported column type: {}", static_cast<unsigned>(v.type))));
    default: return short_value(c, v, out);
  }
}

}  // namespace

St decode_column_data(Ctx& c, const TypeInfo& ti, ValueState& vs, ColumnData& out) {
  // Three forms by their type; the fourth and last is XML.
  static_assert(std::variant_size_v<TypeInfo> == 4 && std::is_same_v<std::variant_alternative_t<3, TypeInfo>, XmlTypeInfo>,
                "a TypeInfo form without a value decoder");
  if (const auto* fixed = std::get_if<FixedLenKind>(&ti)) return fixed_value(c, *fixed, out);
  if (const auto* v = std::get_if<VarLenContext>(&ti)) return var_len_value(c, ti, *v, vs, out);
  if (const auto* d = std::get_if<VarLenSizedPrecision>(&ti)) return decimal_value(c, *d, out);
  return byte_value(c, ti, VarLenKind::Xml, k_plp_unknown_length, vs, out);
}

// ---- column metadata ------------------------------------------------------

namespace {

// Bytes of a type information after its type byte, known from the byte alone.
std::optional<std::size_t> type_info_size(std::uint8_t type) {
  if (fixed_len_kind(type)) return 1;
  auto k = type_byte_to_type(type);
  if (!k) return std::nullopt;
  switch (*k) {
    case VarLenKind::Guid:
    case VarLenKind::Intn:
    case VarLenKind::Bitn:
    case VarLenKind::Floatn:
    case VarLenKind::Money:
    case VarLenKind::Datetimen:
    case VarLenKind::Timen:
    case VarLenKind::Datetime2:
    case VarLenKind::DatetimeOffsetn:
    case VarLenKind::Xml: return 2;
    case VarLenKind::Daten: return 1;
    case VarLenKind::Decimaln:
    case VarLenKind::Numericn: return 4;
    case VarLenKind::BigVarBin:
    case VarLenKind::BigBinary: return 3;
    case VarLenKind::BigVarChar:
    case VarLenKind::BigChar:
    case VarLenKind::NVarchar:
    case VarLenKind::NChar: return 8;
    case VarLenKind::Image: return 5;
    case VarLenKind::Text:
    case VarLenKind::NText: return 10;
    case VarLenKind::Udt: return 3;        // the largest value's byte count
    case VarLenKind::SSVariant: return 5;  // the largest value's byte count
  }
  return std::nullopt;
}

Collation collation_at(const std::uint8_t* p) { return Collation{le32(p), p[4]}; }

TypeInfo parse_type_info(const std::uint8_t* p, bool& xml_schema) {
  xml_schema = false;
  const std::uint8_t type = p[0];
  if (auto f = fixed_len_kind(type)) return *f;
  const VarLenKind k = *type_byte_to_type(type);
  switch (k) {
    case VarLenKind::Decimaln:
    case VarLenKind::Numericn: return VarLenSizedPrecision{k, p[1], p[2], p[3]};
    case VarLenKind::Xml:
      xml_schema = p[1] == 1;
      return XmlTypeInfo{};
    case VarLenKind::Daten: return VarLenContext{k, 3, std::nullopt};
    case VarLenKind::BigVarBin:
    case VarLenKind::BigBinary: return VarLenContext{k, le16(p + 1), std::nullopt};
    case VarLenKind::BigVarChar:
    case VarLenKind::BigChar:
    case VarLenKind::NVarchar:
    case VarLenKind::NChar: return VarLenContext{k, le16(p + 1), collation_at(p + 3)};
    case VarLenKind::Image:
    case VarLenKind::SSVariant: return VarLenContext{k, le32(p + 1), std::nullopt};
    case VarLenKind::Udt: return VarLenContext{k, le16(p + 1), std::nullopt};
    case VarLenKind::Text:
    case VarLenKind::NText: return VarLenContext{k, le32(p + 1), collation_at(p + 5)};
    default: return VarLenContext{k, p[1], std::nullopt};
  }
}

bool is_udt(const TypeInfo& ti) {
  const auto* v = std::get_if<VarLenContext>(&ti);
  return v && v->type == VarLenKind::Udt;
}

bool has_table_name(const TypeInfo& ti) {
  const auto* v = std::get_if<VarLenContext>(&ti);
  return v && (v->type == VarLenKind::Image || v->type == VarLenKind::Text || v->type == VarLenKind::NText);
}

enum MetaPhase : std::uint8_t {
  MetaStart = 0,
  MetaXmlDb = 1,
  MetaXmlOwner = 2,
  MetaXmlCollection = 3,
  MetaPartCount = 4,
  MetaParts = 5,
  MetaName = 6,
  MetaUdtNames = 7,  // database, schema and type name (B_VARCHAR each)
  MetaUdtAssembly = 8,
};

// The fixed start of a column: user type, flags and type information; then
// the phase of what follows it.
St column_meta_start(Ctx& c, ColumnMetaState& s) {
  if (!c.has(6)) return c.short_of();
  const std::uint16_t flags = le16(c.p() + 4);
  if (flags & k_invalid_column_flags) {
    c.in.consume(6);
    return c.fail(TdsError::protocol("column metadata: invalid flags"));
  }
  if (!c.has(7)) return c.short_of();
  const std::uint8_t type = c.p()[6];
  auto size = type_info_size(type);
  if (!size) {
    c.in.consume(7);
    return c.fail(TdsError::protocol(fmt::format("invalid or unsupported column type: {}", type)));
  }
  if (!c.has(6 + *size)) return c.short_of();
  bool xml_schema = false;
  s.base.flags = flags;
  s.base.ty = parse_type_info(c.p() + 6, xml_schema);
  c.in.consume(6 + *size);
  if (xml_schema) s.phase = MetaXmlDb;
  else if (has_table_name(s.base.ty)) s.phase = MetaPartCount;
  else if (is_udt(s.base.ty)) s.phase = MetaUdtNames, s.parts_left = 3;
  else s.phase = MetaName;
  return St::Done;
}

}  // namespace

St decode_column_meta(Ctx& c, ColumnMetaState& s, bool with_name) {
  for (;;) {
    switch (s.phase) {
      case MetaStart:
        if (St st = column_meta_start(c, s); st != St::Done) return st;
        break;
      case MetaUdtNames:
        // The type's names say nothing its values need: they are shown as bytes.
        while (s.parts_left > 0) {
          if (St st = read_b_varchar(c, s.str, s.scratch); st != St::Done) return st;
          --s.parts_left;
        }
        s.phase = MetaUdtAssembly;
        break;
      case MetaUdtAssembly:
        if (St st = read_us_varchar(c, s.str, s.scratch); st != St::Done) return st;
        s.phase = MetaName;
        break;
      case MetaXmlDb:
        if (St st = read_b_varchar(c, s.str, s.db); st != St::Done) return st;
        s.phase = MetaXmlOwner;
        break;
      case MetaXmlOwner:
        if (St st = read_b_varchar(c, s.str, s.owner); st != St::Done) return st;
        s.phase = MetaXmlCollection;
        break;
      case MetaXmlCollection:
        if (St st = read_us_varchar(c, s.str, s.collection); st != St::Done) return st;
        std::get<XmlTypeInfo>(s.base.ty).schema = new_xml_schema(s.db, s.owner, s.collection);
        s.phase = MetaName;
        break;
      case MetaPartCount:
        if (!c.has(1)) return c.short_of();
        s.parts_left = c.p()[0];
        c.in.consume(1);
        s.phase = MetaParts;
        break;
      case MetaParts:
        while (s.parts_left > 0) {
          if (St st = read_us_varchar(c, s.str, s.scratch); st != St::Done) return st;
          --s.parts_left;
        }
        s.phase = MetaName;
        break;
      case MetaName:
        if (!with_name) return St::Done;
        return read_b_varchar(c, s.str, s.name);
      default: return c.fail(TdsError::protocol("column metadata decoder in an unknown state"));
    }
  }
}

}  // namespace ostrafel::tds::detail
