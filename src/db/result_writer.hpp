#pragma once
// The result sets of one run, written as compact JSON text while the rows
// arrive, so a large result is never held as a tree of values. Every kind's
// run writes through this class, and the command replies are cut from its
// text:
//
//   begin_set(); column("a"); column("b");        {"columns":["a","b"],"rows":[
//   begin_row(); integer(1); text("x"); end_row();   [1,"x"]
//   end_set();                                     ]
//
// The members that follow the rows (`duration_ms`, `rows_affected`,
// `messages`, `binary_columns`) are added when the reply is taken, because the
// one duration of a run is known only at its end. `binary_columns` lists, in
// ascending order, the indexes of the columns in which at least one cell was
// written as bytes (hex_literal, hex_text): in those columns a "0x…" text is
// bytes, elsewhere it is a text.
//
// Value forms: integers in full 64-bit precision; a double in its shortest
// round-trip form, always with a point or an exponent (2.0, -0.0), and a value
// that is not finite as the text "NaN", "Infinity" or "-Infinity" (JSON has
// no such numbers); texts escaped as \" \\ \b \t \n \f \r and \u00XX for the other
// control characters, everything else as UTF-8, with each ill-formed UTF-8
// sequence replaced by U+FFFD (so writing never fails); objects inside a JSON
// cell with their members in ascending key order.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::db {

class ResultWriter {
 public:
  // Room a reply can keep at its front: the size of the envelope's head
  // (`{"ok":true,"value":`).
  static constexpr std::size_t kFrontRoom = 19;

  ResultWriter() = default;
  ResultWriter(ResultWriter&&) noexcept = default;
  ResultWriter& operator=(ResultWriter&&) noexcept = default;
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  // Starts a result set (ending an open one); its columns follow.
  void begin_set();
  void column(std::string_view name);

  void begin_row();
  void end_row();

  // One cell of the current row.
  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void real(double value);  // "NaN", "Infinity", "-Infinity" when not finite
  void text(std::string_view utf8);
  // A text of printable ASCII other than '"' and '\\', copied as it is.
  void plain_text(std::string_view ascii);
  void hex_literal(std::span<const std::uint8_t> bytes);  // the text "0x" + two upper-case digits per byte
  void hex_text(std::string_view literal);                // a hex literal made elsewhere, written as bytes
  void json(const nlohmann::json& value);

  // Of the current (or, after end_set, the last) result set.
  void set_rows_affected(std::uint64_t count);
  void add_message(std::string message);

  void end_set();

  // The number of result sets begun so far.
  std::size_t set_count() const { return sets_.size(); }
  // Drops the result sets from `index` on (an open one included).
  void drop_sets_from(std::size_t index);
  // Bytes written so far (for tests and limits).
  std::size_t text_size() const;

  // The run's elapsed time, written into every result set.
  void set_duration_ms(std::uint64_t ms) { duration_ms_ = ms; }

  // {"results":[…],"error":…}: the execute_query reply. With
  // `keep_front_room`, the text starts with kFrontRoom spaces that are not
  // part of it, so that the reply's envelope can be written there without
  // moving the text.
  std::string take_response_json(const std::optional<std::string>& error, bool keep_front_room = false) &&;
  // […]: the list of result sets.
  std::string take_list_json() &&;

 private:
  enum class State { NoSet, Columns, Rows, Closed };
  struct Set {
    std::string head;  // {"columns":[…],"rows":[…]
    std::optional<std::uint64_t> rows_affected;
    std::vector<std::string> messages;
    std::vector<std::size_t> binary_columns;  // ascending
  };

  std::string& out() { return sets_.back().head; }
  // Counts a new cell of the row; whether a separator goes before it.
  bool next_cell();
  void cell_separator();
  void mark_binary_cell();
  void close_columns();
  void append_tail(std::string& to, const Set& set) const;
  void reserve_for_large_text(std::string& text);

  std::vector<Set> sets_;
  State state_ = State::NoSet;
  bool first_in_list_ = true;  // no column, row or cell written yet at this level
  bool first_cell_ = true;
  std::size_t cell_index_ = 0;  // of the cell written last in the current row
  bool reservation_made_ = false;  // at most one large reservation per run
  std::uint64_t duration_ms_ = 0;
};

// Appends `utf8` to `out` as a JSON string, with the escapes above.
void append_json_string(std::string& out, std::string_view utf8);
// Appends the JSON form of a double (null when not finite).
void append_json_double(std::string& out, double value);
// Appends a JSON value in the forms above.
void append_json_value(std::string& out, const nlohmann::json& value);

}  // namespace ostrafel::db
