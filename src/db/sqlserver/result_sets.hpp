#pragma once
// The result sets of one SQL Server response, written as its items arrive:
// one set per COLMETADATA with its rows of JSON cells, the server's INFO
// messages, and a "(1 row affected)" / "({} rows affected)" note for every
// completed statement whose count the server reported (the first such count
// while a set is the last one also becomes its rows_affected). Messages that
// arrive before the first set of the response go to that set; a response
// without any set gives one empty set.

#include "src/db/result_writer.hpp"
#include "tds/stream/query.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrafel::db {

// "(1 row affected)" or "({} rows affected)".
std::string rows_affected_note(std::uint64_t count);

class SqlServerResultSets {
 public:
  explicit SqlServerResultSets(ResultWriter& out) : out_(out), first_set_(out.set_count()) {}

  // One decoded item of the response.
  void add(tds::QueryItem& item);
  // The response ended: closes its last set.
  void finish();
  // The response failed: removes every set it added.
  void discard() { out_.drop_sets_from(first_set_); }

 private:
  void metadata(const tds::QueryMetadata& m);
  void row(const tds::QueryRow& r);
  void message(std::string text);
  void done(const tds::QueryDone& d);
  bool has_set() const { return out_.set_count() > first_set_; }
  void start_set();

  ResultWriter& out_;
  const std::size_t first_set_;
  std::vector<tds::ColumnType> columns_;
  std::vector<std::string> pending_;
  bool last_set_counted_ = false;
};

}  // namespace ostrafel::db
