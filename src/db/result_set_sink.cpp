#include "src/db/result_set_sink.hpp"

namespace ostrafel::db {

void WriterResultSink::begin_result_set(std::span<const std::string_view> columns) {
  out_.begin_set();
  for (auto name : columns) out_.column(name);
}

CellSink& WriterResultSink::begin_row(std::size_t) {
  out_.begin_row();
  return *this;
}

void WriterResultSink::end_row() { out_.end_row(); }
void WriterResultSink::discard() {
  out_.drop_sets_from(0);
  changed_.reset();
}
void WriterResultSink::rows_changed(std::uint64_t count) { changed_ = changed_.value_or(0) + count; }
void WriterResultSink::finish() {
  if (changed_) out_.set_rows_affected(*changed_);
  out_.end_set();
}

void WriterResultSink::null() { out_.null(); }
void WriterResultSink::boolean(bool value) { out_.boolean(value); }
void WriterResultSink::integer(std::int64_t value) { out_.integer(value); }
void WriterResultSink::unsigned_integer(std::uint64_t value) { out_.unsigned_integer(value); }
void WriterResultSink::floating(double value) { out_.real(value); }
void WriterResultSink::single_floating(float value) { out_.real32(value); }
void WriterResultSink::text(std::string_view value) { out_.text(value); }
void WriterResultSink::plain_text(std::string_view ascii) { out_.plain_text(ascii); }
void WriterResultSink::json_text(std::string_view text) { out_.json_text(text); }
void WriterResultSink::hex_text(std::string_view literal) { out_.hex_text(literal); }

}  // namespace ostrafel::db
