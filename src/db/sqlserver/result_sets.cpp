/*
 * Sorts the decoded items of one response into result sets on a shared writer. Metadata opens a
 * set and fixes the column types that later rows are converted by, while messages and counts join
 * the last set or wait for the first. Once the items are through, the caller ends with either
 * finish or discard.
 */
#include "src/db/sqlserver/result_sets.hpp"

#include "src/db/sqlserver/cells.hpp"
#include "src/util/overloaded.hpp"

#include <fmt/format.h>

#include <variant>

namespace ostrafel::db {

std::string rows_affected_note(std::uint64_t count) {
  return count == 1 ? std::string("(1 row affected)") : fmt::format("({} rows affected)", count);
}

void SqlServerResultSets::add(tds::QueryItem& item) {
  std::visit(util::Overloaded{
                 [&](const tds::QueryRow& r) { row(r); },
                 [&](const tds::QueryMetadata& meta) { metadata(meta); },
                 [&](tds::TokenInfo& info) { message(std::move(info.message)); },
                 [&](const tds::QueryDone& d) { done(d); },
                 [&](const tds::QueryDoneProc& d) { done(d); },
             },
             item);
}

void SqlServerResultSets::metadata(const tds::QueryMetadata& m) {
  out_.begin_set();
  columns_.clear();
  if (m.columns) {
    columns_.reserve(m.columns->size());
    for (const tds::Column& c : *m.columns) {
      out_.column(c.name);
      columns_.push_back(c.column_type);
    }
  }
  start_set();
}

void SqlServerResultSets::row(const tds::QueryRow& r) {
  if (!has_set()) {
    // A row with no set open gets one without columns, so it is written without cells.
    out_.begin_set();
    columns_.clear();
    start_set();
  }
  out_.begin_row();
  for (std::size_t i = 0; i < columns_.size(); ++i) sqlserver_cell_to_json(out_, r, i, columns_[i]);
  out_.end_row();
}

void SqlServerResultSets::message(std::string text) {
  if (has_set()) {
    out_.add_message(std::move(text));
  } else {
    pending_.push_back(std::move(text));
  }
}

// Example: an INSERT of 3 rows, then a SELECT of 2. The first note waits in pending_ and moves to
// the SELECT's set, whose rows_affected becomes 2, not 3.
void SqlServerResultSets::done(const tds::QueryDone& d) {
  if ((d.status & tds::DoneCount) == 0) return;
  message(rows_affected_note(d.row_count));
  if (has_set() && !last_set_counted_) {
    out_.set_rows_affected(d.row_count);
    last_set_counted_ = true;
  }
}

void SqlServerResultSets::finish() {
  if (!has_set()) {
    out_.begin_set();
    start_set();
  }
  out_.end_set();
}

// Must follow begin_set, since the waiting messages go to the newest set.
void SqlServerResultSets::start_set() {
  last_set_counted_ = false;
  for (std::string& m : pending_) out_.add_message(std::move(m));
  pending_.clear();
}

}  // namespace ostrafel::db
