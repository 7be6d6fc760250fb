#pragma once
// Splitting a SQL Server script into the batches between its GO lines. A GO
// line is, after optional white space at the start of a line: GO in any case,
// then the end of the line or white space or ";", then an optional count
// (1 to 2^64-1), optional white space, an optional ";", optional white space,
// and the end of the line or "--" and anything. Lines inside strings, quoted
// or bracketed names and comments never split. Pure functions; nothing fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::db {

struct SqlBatch {
  std::string sql;          // never blank; trailing white space removed
  std::uint64_t repeat = 1;  // how many times the batch runs, at least 1

  friend bool operator==(const SqlBatch&, const SqlBatch&) = default;
};

// The batches of `script` in text order; empty when it holds only white space
// and GO lines.
std::vector<SqlBatch> split_batches(std::string_view script);

// Ends a batch: appends `text` without its trailing white space, unless it is
// blank.
void push_batch(std::string_view text, std::vector<SqlBatch>& batches, std::uint64_t repeat);

// The ASCII digits at the start of `text` (possibly none).
std::string_view leading_digits(std::string_view text);

// When `line` (from its G up to, not including, its line break) is a GO line,
// its count; otherwise none.
std::optional<std::uint64_t> go_line_count(std::string_view line);

}  // namespace ostrafel::db
