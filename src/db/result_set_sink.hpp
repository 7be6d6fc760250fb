#pragma once
// What the PostgreSQL and MySQL runs hand their rows to, and the sink that
// writes them into a run's ResultWriter.
//
// A run streams its result sets into a ResultSetSink as the rows arrive:
// each statement that returns rows opens a result set of its own, with its
// column names, also when no row comes; a statement without rows (an
// INSERT, a SET) opens none. When
// no statement of the text returned rows the run opens one empty result set.
// A failed run tells the sink to drop what it received: no partial result.

#include "src/db/result_writer.hpp"
#include "src/db/text_forms.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrafel::db {

class ResultSetSink {
 public:
  virtual void begin_result_set(std::span<const std::string_view> columns) = 0;
  // The cells of one row follow, in column order, through the returned sink.
  virtual CellSink& begin_row(std::size_t cell_count) = 0;
  virtual void end_row() = 0;
  // The run failed; everything received so far is to be forgotten.
  virtual void discard() = 0;
  // A statement changed `count` rows (INSERT, UPDATE, DELETE and the like).
  virtual void rows_changed(std::uint64_t count) { (void)count; }
  // The writer that the sink of begin_row writes its cells into, when it
  // writes them straight into one: a row's cells may then be written there
  // instead, in the same order, by code that calls the writer directly; and
  // a whole row may be written there by ResultWriter::row_in_place in place
  // of begin_row, its cells and end_row.
  virtual ResultWriter* writer() { return nullptr; }

 protected:
  ~ResultSetSink() = default;
};

// Writes the streamed result sets into a run's ResultWriter.
class WriterResultSink final : public ResultSetSink, public CellSink {
 public:
  explicit WriterResultSink(ResultWriter& out) : out_(out) {}

  void begin_result_set(std::span<const std::string_view> columns) override;
  CellSink& begin_row(std::size_t cell_count) override;
  void end_row() override;
  void discard() override;
  void rows_changed(std::uint64_t count) override;
  ResultWriter* writer() override { return &out_; }
  // Closes the last result set; the rows changed go with it.
  void finish();

  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void floating(double value) override;
  void single_floating(float value) override;
  void text(std::string_view value) override;
  void plain_text(std::string_view ascii) override;
  void json_text(std::string_view text) override;
  void hex_text(std::string_view literal) override;

 private:
  ResultWriter& out_;
  std::optional<std::uint64_t> changed_;
};

}  // namespace ostrafel::db
