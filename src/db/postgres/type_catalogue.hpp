#pragma once
// The type catalogue: the reading each PostgreSQL type gets, the built-in
// types, and the types learned from a database's catalogue.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace ostrafel::db {

enum class PgReading : std::uint8_t {
  boolean,
  int2,
  int4,
  int8,
  float4,
  float8,
  numeric,
  text,
  uuid,
  date,
  time,
  timetz,
  timestamp,
  timestamptz,
  json,
  bytea,
  interval,
  oid,
  internal_char,
  money,
  inet,
  macaddr,
  macaddr8,
  bits,
  pg_lsn,
  tid,
  xid,
  xid8,
  array,   // inner: the element type
  vector,  // int2vector, oidvector: an array written with spaces
  range,   // inner: the subtype
  multirange,
  domain,  // inner: the base type
  geometric,  // inner: the type (point, lseg, box, line, circle, path, polygon)
  record,     // a table's row type or a composite type, its fields learned
  tsvector,
  server_text,
};

struct PgType {
  PgReading reading = PgReading::server_text;
  std::uint32_t inner = 0;
};

// The reading for a column of the built-in type with this OID
// (server_text for any other).
PgReading postgres_reading_for_type(std::uint32_t type_oid);

// What is known of the types of one database: the built-in types, and the
// types learned from its catalogue (enums, domains, arrays and ranges).
class PgTypeCatalogue {
 public:
  // Nothing for a type that is neither built in nor learned.
  std::optional<PgType> find(std::uint32_t type_oid) const;
  // The type, through any domains; server_text when unknown.
  PgType resolve(std::uint32_t type_oid) const;
  // A record type (a table's row type, a composite type) with the types of
  // its fields.
  void learn(std::uint32_t type_oid, PgType type, std::vector<std::uint32_t> fields = {});
  std::span<const std::uint32_t> fields(std::uint32_t type_oid) const;
  // Whether values of the type, elements and bounds included, have a binary
  // reading here.
  bool reads_binary(std::uint32_t type_oid) const;
  // Whether the type is, or holds, values of this reading.
  bool involves(std::uint32_t type_oid, PgReading reading) const;
  // Appends the types, among this one and those it is made of, that are not
  // known yet.
  void add_unknown(std::uint32_t type_oid, std::vector<std::uint32_t>& out) const;

 private:
  template <typename Visit>
  bool walk(std::uint32_t type_oid, int depth, const Visit& visit) const;

  std::unordered_map<std::uint32_t, PgType> learned_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> fields_;
};

}  // namespace ostrafel::db
