// The type catalogue: the built-in types with a reading of their own and
// the types a database's catalogue adds, and the walks over the types a type
// is made of.

#include "src/db/postgres/type_catalogue.hpp"

#include "src/db/postgres/detail/type_oids.hpp"

#include <algorithm>
#include <cstdint>

namespace ostrafel::db {

using namespace postgres_detail;

namespace {

// The built-in base types, int2vector and oidvector among them.
std::optional<PgType> builtin_base_type(std::uint32_t type_oid) {
  using enum PgReading;
  // A type that isn't a base type falls to the default and returns nothing, which sends
  // builtin_type on to the container table. Where a case gives no second value, inner stays 0.
  switch (type_oid) {
    case kBoolOid: return PgType{boolean};
    case kInt2Oid: return PgType{int2};
    case kInt4Oid: return PgType{int4};
    case kInt8Oid: return PgType{int8};
    case kFloat4Oid: return PgType{float4};
    case kFloat8Oid: return PgType{float8};
    case kNumericOid: return PgType{numeric};
    case kTextOid:
    case kVarcharOid:
    case kBpcharOid:
    case kNameOid:
    case kUnknownOid:
    case kRefcursorOid:
    case kVoidOid:  // written as an empty text
    case kXmlOid: return PgType{text};  // xml arrives in the client encoding, UTF-8
    case kTsvectorOid: return PgType{tsvector};
    // server_text makes reads_binary answer false for a record and for anything that holds one,
    // such as an array of records.
    case kRecordOid: return PgType{server_text};  // its fields are known only from its rows
    case kUuidOid: return PgType{uuid};
    case kDateOid: return PgType{date};
    case kTimeOid: return PgType{time};
    case kTimetzOid: return PgType{timetz};
    case kTimestampOid: return PgType{timestamp};
    case kTimestamptzOid: return PgType{timestamptz};
    case kJsonOid:
    case kJsonbOid: return PgType{json};
    case kByteaOid: return PgType{bytea};
    case kIntervalOid: return PgType{interval};
    case kOidOid: return PgType{oid};
    case kCharOid: return PgType{internal_char};
    // money has a reading of its own, yet reads_binary turns it down by name, so a reading here
    // doesn't by itself mean that the binary form is used.
    case kMoneyOid: return PgType{money};
    case kInetOid:
    case kCidrOid: return PgType{inet};
    case kMacaddrOid: return PgType{macaddr};
    case kMacaddr8Oid: return PgType{macaddr8};
    case kBitOid:
    case kVarbitOid: return PgType{bits};
    case kPgLsnOid: return PgType{pg_lsn};
    case kTidOid: return PgType{tid};
    case kXidOid:
    case kCidOid: return PgType{xid};
    case kXid8Oid: return PgType{xid8};
    // The inner OID is the element type, so walk steps from int2vector to int2 just as it does for
    // an array.
    case kInt2VectorOid: return PgType{vector, kInt2Oid};
    case kOidVectorOid: return PgType{vector, kOidOid};
    // One reading covers all seven shapes, so inner carries the type's own OID to tell them apart.
    // has_inner must leave geometric out: walk would otherwise go from point to point until it met
    // the depth limit.
    case kPointOid:
    case kLsegOid:
    case kPathOid:
    case kBoxOid:
    case kPolygonOid:
    case kLineOid:
    case kCircleOid: return PgType{geometric, type_oid};
    default: return std::nullopt;
  }
}

// The built-in arrays, ranges and multiranges, with the type they hold.
std::optional<PgType> builtin_container_type(std::uint32_t type_oid) {
  using enum PgReading;
  struct Container {
    std::uint32_t oid;
    PgReading reading;
    std::uint32_t inner;
  };
  // An inner type may be a container itself: 1006 is an array of int2vector, which
  // builtin_base_type in turn gives as a vector of int2. Each inner OID has to be one that find
  // knows, or reads_binary would refuse the container.
  static constexpr Container kContainers[] = {
      {1000, array, kBoolOid},        {1001, array, kByteaOid},      {1002, array, kCharOid},
      {1003, array, kNameOid},        {1005, array, kInt2Oid},       {1006, array, kInt2VectorOid},
      {1007, array, kInt4Oid},        {1009, array, kTextOid},       {1010, array, kTidOid},
      {1011, array, kXidOid},         {1012, array, kCidOid},        {1013, array, kOidVectorOid},
      {1014, array, kBpcharOid},      {1015, array, kVarcharOid},    {1016, array, kInt8Oid},
      {1021, array, kFloat4Oid},      {1022, array, kFloat8Oid},     {1028, array, kOidOid},
      {1040, array, kMacaddrOid},     {1041, array, kInetOid},       {651, array, kCidrOid},
      {775, array, kMacaddr8Oid},     {791, array, kMoneyOid},       {1115, array, kTimestampOid},
      {1182, array, kDateOid},        {1183, array, kTimeOid},       {1185, array, kTimestamptzOid},
      {1187, array, kIntervalOid},    {1231, array, kNumericOid},    {1270, array, kTimetzOid},
      {1561, array, kBitOid},         {1563, array, kVarbitOid},     {199, array, kJsonOid},
      {3807, array, kJsonbOid},       {2201, array, kRefcursorOid},  {2951, array, kUuidOid},
      {3221, array, kPgLsnOid},       {271, array, kXid8Oid},        {3904, range, kInt4Oid},
      {3906, range, kNumericOid},     {3908, range, kTimestampOid},  {3910, range, kTimestamptzOid},
      {3912, range, kDateOid},        {3926, range, kInt8Oid},       {4451, multirange, kInt4Oid},
      {4532, multirange, kNumericOid}, {4533, multirange, kTimestampOid}, {4534, multirange, kTimestamptzOid},
      {4535, multirange, kDateOid},   {4536, multirange, kInt8Oid},   {1017, array, kPointOid},
      {1018, array, kLsegOid},        {1019, array, kPathOid},        {1020, array, kBoxOid},
      {1027, array, kPolygonOid},     {629, array, kLineOid},         {719, array, kCircleOid},
      {143, array, kXmlOid},          {3643, array, kTsvectorOid},
  };
  // The rows are in no numeric order, so the search has to be linear; a binary search would need
  // them sorted first.
  for (const auto& c : kContainers) {
    if (c.oid == type_oid) return PgType{c.reading, c.inner};
  }
  return std::nullopt;
}

// The built-in types with a reading of their own.
std::optional<PgType> builtin_type(std::uint32_t type_oid) {
  if (auto base = builtin_base_type(type_oid)) return base;
  return builtin_container_type(type_oid);
}

}  // namespace

// Built-in types are looked up first, so an entry learned under a built-in OID is stored but never
// returned.
std::optional<PgType> PgTypeCatalogue::find(std::uint32_t type_oid) const {
  if (auto builtin = builtin_type(type_oid)) return builtin;
  if (const auto it = learned_.find(type_oid); it != learned_.end()) return it->second;
  return std::nullopt;
}

// Follows inner from domain to domain until another reading turns up; a domain over a domain over
// int4 takes three passes. The bounded loop also ends for domains that lead back to each other.
// That case, like an unknown OID, gives the default PgType: server_text with inner 0.
PgType PgTypeCatalogue::resolve(std::uint32_t type_oid) const {
  for (int depth = 0; depth <= kMaxNesting; ++depth) {
    const auto type = find(type_oid);
    if (!type) break;
    if (type->reading != PgReading::domain) return *type;
    type_oid = type->inner;
  }
  return PgType{};
}

// Learning an OID again replaces its entry. The field list is kept just for a record, the one
// reading for which walk asks for fields.
void PgTypeCatalogue::learn(std::uint32_t type_oid, PgType type, std::vector<std::uint32_t> fields) {
  learned_[type_oid] = type;
  if (type.reading == PgReading::record) fields_[type_oid] = std::move(fields);
}

// The span looks into the stored vector and copies nothing, so it must not be used after the same
// record is learned again. An empty span can mean a record without fields, another kind of type or
// an unknown OID.
std::span<const std::uint32_t> PgTypeCatalogue::fields(std::uint32_t type_oid) const {
  if (const auto it = fields_.find(type_oid); it != fields_.end()) return it->second;
  return {};
}

namespace {

// Names the readings whose inner OID is another type to descend into. A new reading of that kind
// has to be added here, or walk will stop at the container and miss what it holds.
bool has_inner(PgReading reading) {
  return reading == PgReading::array || reading == PgReading::vector || reading == PgReading::range ||
         reading == PgReading::multirange || reading == PgReading::domain;
}

}  // namespace

// Walks the type and the types it is made of; `visit` answers, for a type
// that is unknown (nothing) or known, whether to stop the walk with `stop`.
template <typename Visit>
bool PgTypeCatalogue::walk(std::uint32_t type_oid, int depth, const Visit& visit) const {
  // Returning true ends the whole walk, not just this branch, so types that contain themselves
  // can't recurse without end.
  if (depth > kMaxNesting) return true;
  const auto type = find(type_oid);
  // The visitor runs before the check for a missing type because add_unknown and reads_binary both
  // need to see the unknown ones. A type is visited before its parts.
  if (visit(type_oid, type)) return true;
  if (!type) return false;
  if (has_inner(type->reading)) return walk(type->inner, depth + 1, visit);
  if (type->reading == PgReading::record) {
    for (const auto field : fields(type_oid)) {
      if (walk(field, depth + 1, visit)) return true;
    }
  }
  return false;
}

// One unreadable part spoils the whole type: for an array of money (791) the array passes, then
// its element clears the flag. The answer is taken from the flag, and walk's own result is not
// used.
bool PgTypeCatalogue::reads_binary(std::uint32_t type_oid) const {
  bool readable = true;
  walk(type_oid, 0, [&](std::uint32_t, const std::optional<PgType>& type) {
    // money is written by the server as lc_monetary says ("$1.00"), a form
    // its binary value does not carry.
    if (!type || type->reading == PgReading::server_text || type->reading == PgReading::money) readable = false;
    return !readable;
  });
  return readable;
}

// Containers count as well as their contents, so an array of json involves both array and json. An
// unknown type matches no reading.
bool PgTypeCatalogue::involves(std::uint32_t type_oid, PgReading reading) const {
  return walk(type_oid, 0, [&](std::uint32_t, const std::optional<PgType>& type) {
    return type && type->reading == reading;
  });
}

// The visitor returns false so that the walk goes on past the first unknown type. Duplicates are
// checked against all of out, which lets several calls share one list. The parts of an unknown
// type can't be seen until it is learned, so a further call after learning may find more.
void PgTypeCatalogue::add_unknown(std::uint32_t type_oid, std::vector<std::uint32_t>& out) const {
  walk(type_oid, 0, [&](std::uint32_t oid, const std::optional<PgType>& type) {
    if (!type && std::find(out.begin(), out.end(), oid) == out.end()) out.push_back(oid);
    return false;
  });
}

PgReading postgres_reading_for_type(std::uint32_t type_oid) {
  // No catalogue is at hand here, so learned types aren't considered. A container gives its own
  // reading: 1007 yields array, not int4.
  const auto type = builtin_type(type_oid);
  return type ? type->reading : PgReading::server_text;
}

}  // namespace ostrafel::db
