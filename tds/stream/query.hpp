#pragma once
// QueryStream: the five query items of one response (rows, result-set
// metadata, server messages, completion counts), made from its token stream.
// Driven exactly like TokenStream (see message_reader.hpp): call next(),
// feed a packet whenever it answers pending().

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tds/codec/token.hpp"
#include "tds/stream/poll.hpp"
#include "tds/stream/token.hpp"

namespace ostrafel::tds {

enum class ColumnType : std::uint8_t {
  Null, Bit, Int1, Int2, Int4, Int8, Datetime4, Float4, Float8, Money, Datetime, Money4, Guid, Intn, Bitn,
  Decimaln, Numericn, Floatn, Datetimen, Daten, Timen, Datetime2, DatetimeOffsetn, BigVarBin, BigVarChar,
  BigBinary, BigChar, NVarchar, NChar, Xml, Udt, Text, Image, NText, SSVariant,
};

ColumnType column_type_of(const TypeInfo& ti);

struct Column {
  std::string name;
  ColumnType column_type;
  friend bool operator==(const Column&, const Column&) = default;
};

// Built once per result set, shared by its Metadata item and every row.
using ColumnList = std::shared_ptr<const std::vector<Column>>;

struct QueryRow {
  std::vector<ColumnData> data;
  ColumnList columns;
  std::size_t result_index = 0;
};

struct QueryMetadata {
  ColumnList columns;
  std::size_t result_index = 0;
};

struct QueryDone {
  std::uint16_t status = 0;
  std::uint16_t current_command = 0;
  std::uint64_t row_count = 0;
  friend bool operator==(const QueryDone&, const QueryDone&) = default;
};
struct QueryDoneProc : QueryDone {};

// Variant order: Row, Metadata, Info, Done (DONE and DONEINPROC), DoneProc.
using QueryItem = std::variant<QueryRow, QueryMetadata, TokenInfo, QueryDone, QueryDoneProc>;

// (column, value) pairs of a row, as many as the shorter of the two lists.
std::vector<std::pair<const Column*, const ColumnData*>> row_cells(const QueryRow& row);

class QueryStream {
 public:
  // Told the new name whenever the server reports a change of database.
  using DatabaseObserver = std::function<void(std::string&&)>;

  QueryStream(MessageReader& reader, SessionState& session, DatabaseObserver on_database = {})
      : tokens_(reader, session), on_database_(std::move(on_database)) {}

  // An item, pending (feed a packet), the end, or the failure; after a
  // failure the stream has ended.
  Poll<QueryItem> next();

  // The leading-error check: waits for the first token into the look-ahead
  // slot. ready() when it is a token or the end; failed() with a copy of the
  // error when the response starts with one (which next() then yields too).
  Poll<std::monostate> peek();

  // The packets could not be had: the failure takes the look-ahead slot, so
  // that peek() and next() report it.
  void fail(TdsError error);
  // Nothing more is to be read: next() answers the end.
  void end();

 private:
  std::optional<QueryItem> to_item(ReceivedToken&& t, std::optional<TdsError>& error);

  TokenStream tokens_;
  DatabaseObserver on_database_;
  std::optional<Poll<ReceivedToken>> slot_;
  bool ended_ = false;
  ColumnList columns_;
  std::optional<std::size_t> result_index_;
};

}  // namespace ostrafel::tds
