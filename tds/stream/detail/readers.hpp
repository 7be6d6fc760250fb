#pragma once
// Resumable readers under the token stream. Each reader takes what it needs
// from the MessageReader; when bytes are missing it answers Pending and keeps
// its progress in a small state object, so the next call continues where it
// stopped (a large value is gathered once, never re-read). Fixed groups of a
// few bytes are taken only once all of them are buffered, so nothing has to
// be undone when a packet boundary falls inside them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tds/codec/column_data.hpp"
#include "tds/codec/type_info.hpp"
#include "tds/error.hpp"
#include "tds/stream/message_reader.hpp"

namespace ostrafel::tds::detail {

enum class St : std::uint8_t { Done, Pending, Failed };

struct Ctx {
  MessageReader& in;
  std::optional<TdsError> error;

  St fail(TdsError e) {
    error = std::move(e);
    return St::Failed;
  }
  // The answer when fewer bytes are buffered than a reader needs.
  St short_of() { return in.exhausted() ? fail(no_more_packets()) : St::Pending; }
  bool has(std::size_t n) const { return in.available() >= n; }
  const std::uint8_t* p() const { return in.data(); }
};

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Moves up to `remaining` buffered bytes into dst; Done once remaining is 0.
St collect(Ctx& c, std::uint64_t& remaining, std::vector<std::uint8_t>& dst);

// Partial state of a B_VARCHAR / US_VARCHAR.
struct StrState {
  std::uint8_t phase = 0;
  std::uint64_t remaining = 0;
  std::vector<std::uint8_t> units;
  void reset() {
    phase = 0;
    remaining = 0;
    units.clear();
  }
};

// The Io error of a wire string that is not UTF-16.
TdsError invalid_utf16_data();

St read_b_varchar(Ctx& c, StrState& s, std::string& out);
St read_us_varchar(Ctx& c, StrState& s, std::string& out);

// Partial state of one column value.
struct ValueState {
  std::uint8_t phase = 0;
  std::uint64_t remaining = 0;
  std::uint32_t data_len = 0;
  std::vector<std::uint8_t> bytes;
  void reset() {
    phase = 0;
    remaining = 0;
    data_len = 0;
    bytes.clear();
  }
};

// The most a server-announced length may make us reserve in advance; longer
// values grow with the bytes that actually arrive.
inline constexpr std::size_t k_max_prealloc = 1 << 20;

St decode_column_data(Ctx& c, const TypeInfo& ti, ValueState& vs, ColumnData& out);

// Partial state of one column description (COLMETADATA column or the
// metadata of a RETURNVALUE).
struct ColumnMetaState {
  std::uint8_t phase = 0;
  std::uint8_t parts_left = 0;
  BaseMetaDataColumn base;
  std::string name;
  std::string db, owner, collection, scratch;
  StrState str;
  void reset() {
    phase = 0;
    parts_left = 0;
    base = {};
    name.clear();
    db.clear();
    owner.clear();
    collection.clear();
    scratch.clear();
    str.reset();
  }
};

St decode_column_meta(Ctx& c, ColumnMetaState& s, bool with_name);

}  // namespace ostrafel::tds::detail
