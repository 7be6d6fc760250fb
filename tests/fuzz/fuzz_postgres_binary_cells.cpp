// Fuzzes the PostgreSQL binary-format cell readers over a row of one to four
// columns: the input picks the columns' types (built-in types, and records,
// enums, domains, arrays and ranges a database's catalogue adds, some made of
// themselves), the currency's places, and then each cell's bytes (a two-byte
// length, 0xFFFF for NULL). The row is converted three ways: cell by cell,
// by the row loop into a cell sink, and by the row loop into the writer
// (whole in its place when it can); all three must write the same JSON text,
// and every cell keeps the sink's promises.
#include "cell_fuzz.hpp"
#include "src/db/postgres/cells.hpp"

#include <libpq-fe.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace ostrafel;
using db::PgReading;
using db::PgType;
using fuzz::require;

namespace {

constexpr std::uint32_t kTypes[] = {
    // built in
    16, 17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 114, 142, 600, 601, 602, 603, 604, 628, 650, 700, 701,
    705, 718, 774, 790, 829, 869, 1042, 1043, 1082, 1083, 1114, 1184, 1186, 1266, 1560, 1562, 1700, 1790, 2249, 2278,
    2950, 3220, 3614, 3802, 5069,
    // arrays, ranges and multiranges of them
    1000, 1001, 1005, 1007, 1009, 1016, 1021, 1022, 1028, 1115, 1182, 1183, 1185, 1187, 1231, 1270, 1561, 2951, 3807,
    1017, 1020, 719, 791, 1041, 3904, 3906, 3910, 3912, 4451, 4532, 4535,
    // learned from a catalogue
    90001, 90002, 90003, 90004, 90005, 90006, 90007, 90008,
    // unknown
    90100};

const db::PgTypeCatalogue& catalogue() {
  static const db::PgTypeCatalogue types = [] {
    db::PgTypeCatalogue t;
    t.learn(90001, PgType{PgReading::record}, {23, 25, 1009, 90001});  // a record that holds itself
    t.learn(90002, PgType{PgReading::text});                           // an enum
    t.learn(90003, PgType{PgReading::domain, 23});
    t.learn(90004, PgType{PgReading::array, 90001});
    t.learn(90005, PgType{PgReading::range, 90003});
    t.learn(90006, PgType{PgReading::array, 90004});
    t.learn(90007, PgType{PgReading::domain, 90007});  // a domain over itself
    t.learn(90008, PgType{PgReading::multirange, 90005});
    return t;
  }();
  return types;
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A one-row binary-format result with these types and cells.
Result binary_row(const std::vector<std::uint32_t>& oids, const std::vector<std::optional<std::string_view>>& cells) {
  Result row(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK));
  std::vector<PGresAttDesc> attrs(oids.size());
  static char name[] = "c";
  for (std::size_t i = 0; i < oids.size(); ++i) {
    attrs[i] = PGresAttDesc{.name = name, .tableid = 0, .columnid = 0, .format = 1, .typid = oids[i],
                            .typlen = -1, .atttypmod = -1};
  }
  require(PQsetResultAttrs(row.get(), static_cast<int>(attrs.size()), attrs.data()) != 0);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    static char empty[] = "";
    char* value = cells[i] ? (cells[i]->empty() ? empty : const_cast<char*>(cells[i]->data())) : nullptr;
    const int length = cells[i] ? static_cast<int>(cells[i]->size()) : -1;
    require(PQsetvalue(row.get(), 0, static_cast<int>(i), value, length) != 0);
  }
  return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::uint8_t shape = in.byte();
  const std::size_t count = 1 + (shape & 0x03);
  const db::PgCellContext context{&catalogue()};

  std::vector<std::uint32_t> oids;
  std::vector<db::PgColumn> columns;
  for (std::size_t i = 0; i < count; ++i) {
    oids.push_back(kTypes[in.pick(std::size(kTypes))]);
    columns.push_back(db::postgres_column(catalogue().resolve(oids.back())));
  }
  std::vector<std::optional<std::string_view>> cells;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 == count) {
      cells.emplace_back(in.rest());
      break;
    }
    const std::size_t length = std::size_t{in.byte()} << 8 | in.byte();
    if (length == 0xFFFF) {
      cells.emplace_back(std::nullopt);
    } else {
      cells.emplace_back(in.take(length));
    }
  }
  const Result row = binary_row(oids, cells);
  std::string scratch;

  db::ResultWriter one_by_one;
  {
    fuzz::open_row(one_by_one, count);
    fuzz::CheckingSink sink(one_by_one);
    for (std::size_t i = 0; i < count; ++i) {
      if (cells[i]) {
        db::postgres_binary_cell_to_json(columns[i].type, context, *cells[i], sink, scratch);
      } else {
        sink.null();
      }
    }
    one_by_one.end_row();
    one_by_one.end_set();
  }

  db::ResultWriter through_sink;
  {
    fuzz::open_row(through_sink, count);
    fuzz::CheckingSink sink(through_sink);
    db::postgres_binary_row_to_json(row.get(), columns, context, nullptr, sink, scratch);
    through_sink.end_row();
    through_sink.end_set();
  }

  db::ResultWriter in_writer;
  {
    in_writer.begin_set();
    for (std::size_t i = 0; i < count; ++i) in_writer.column("c");
    const db::PgInPlaceRows plan = db::postgres_in_place_rows(columns);
    std::vector<db::PgRowCell> row_cells(count);
    if (!db::postgres_binary_row_in_place(row.get(), columns, plan, in_writer, row_cells, scratch)) {
      in_writer.begin_row();
      fuzz::CheckingSink sink(in_writer);
      db::postgres_binary_row_to_json(row.get(), columns, context, &in_writer, sink, scratch);
      in_writer.end_row();
    }
    in_writer.end_set();
  }

  const std::string expected = std::move(one_by_one).take_list_json();
  require(std::move(through_sink).take_list_json() == expected);
  require(std::move(in_writer).take_list_json() == expected);
  const nlohmann::json sets = nlohmann::json::parse(expected, nullptr, false);
  require(!sets.is_discarded() && sets[0]["rows"][0].size() == count);
  return 0;
}
