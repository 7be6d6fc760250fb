#include "src/db/sqlserver/results.hpp"

#include "src/db/sqlserver/cells.hpp"
#include "src/util/overloaded.hpp"

#include <fmt/format.h>

#include <variant>
#include <vector>

namespace ostrafel::db {
namespace {

// The sets of one response as they are written: messages that arrive before
// the first set wait for it.
class Collector {
 public:
  explicit Collector(ResultWriter& out) : out_(out), first_set_(out.set_count()) {}

  void metadata(const tds::QueryMetadata& m) {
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

  void row(const tds::QueryRow& r) {
    if (!has_set()) {
      out_.begin_set();
      columns_.clear();
      start_set();
    }
    out_.begin_row();
    for (std::size_t i = 0; i < columns_.size(); ++i) sqlserver_cell_to_json(out_, r, i, columns_[i]);
    out_.end_row();
  }

  void message(std::string text) {
    if (has_set()) {
      out_.add_message(std::move(text));
    } else {
      pending_.push_back(std::move(text));
    }
  }

  void done(const tds::QueryDone& d) {
    if ((d.status & tds::DoneCount) == 0) return;
    message(rows_affected_note(d.row_count));
    if (has_set() && !last_set_counted_) {
      out_.set_rows_affected(d.row_count);
      last_set_counted_ = true;
    }
  }

  void finish() {
    if (!has_set()) {
      out_.begin_set();
      start_set();
    }
    out_.end_set();
  }

  void discard() { out_.drop_sets_from(first_set_); }

 private:
  bool has_set() const { return out_.set_count() > first_set_; }
  void start_set() {
    last_set_counted_ = false;
    for (std::string& m : pending_) out_.add_message(std::move(m));
    pending_.clear();
  }

  ResultWriter& out_;
  const std::size_t first_set_;
  std::vector<tds::ColumnType> columns_;
  std::vector<std::string> pending_;
  bool last_set_counted_ = false;
};

}  // namespace

std::string rows_affected_note(std::uint64_t count) {
  return count == 1 ? std::string("(1 row affected)") : fmt::format("({} rows affected)", count);
}

QueryFailure sqlserver_failure(std::string_view context, const tds::TdsError& error) {
  return QueryFailure::of_statement(fmt::format("{}: {}", context, tds::tds_error_display(error)), !error.is_io());
}

asio::awaitable<std::expected<void, QueryFailure>> collect_sqlserver_results(tds::Response& response,
                                                                             ResultWriter& out) {
  Collector collector(out);
  for (;;) {
    auto item = response.poll();
    if (item.pending()) {
      if (auto received = co_await response.receive(); !received) {
        collector.discard();
        co_return std::unexpected(sqlserver_failure("query failed", received.error()));
      }
      continue;
    }
    if (item.ended()) break;
    if (item.failed()) {
      collector.discard();
      co_return std::unexpected(sqlserver_failure("query failed", item.error()));
    }
    tds::QueryItem& value = item.value();
    std::visit(util::Overloaded{
                   [&](const tds::QueryRow& row) { collector.row(row); },
                   [&](const tds::QueryMetadata& meta) { collector.metadata(meta); },
                   [&](tds::TokenInfo& info) { collector.message(std::move(info.message)); },
                   [&](const tds::QueryDone& done) { collector.done(done); },
                   [&](const tds::QueryDoneProc& done) { collector.done(done); },
               },
               value);
  }
  collector.finish();
  co_return std::expected<void, QueryFailure>{};
}

}  // namespace ostrafel::db
