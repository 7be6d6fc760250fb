// Fuzzes the query history's readers: the input, when it is UTF-8 (as store
// files and bridge arguments are by the time they get here), is read as a
// list of new entries and as a stored log. What reads is in its stored form
// already: the log made of it reads back as the same entries, and a log read
// again, kept to fewer entries, gives the front of the same text. The input
// is also the end of an entry's SQL text just long enough that the cut to
// kHistoryMaxSqlUnits falls inside it: the entry is cut exactly when its
// text is longer, to a text of that many units at most, and reads back in
// its stored form.
#include "fuzz_checks.hpp"
#include "src/store/history_log.hpp"
#include "src/util/utf.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace ostrafel;
using fuzz::require;

namespace {

// The log of `entries` reads back as them.
void require_stored_form(const store::HistoryEntries& entries) {
  const std::string log = store::history_log_text(entries, {});
  const auto again = store::history_entries_from_log(log);
  require(again.has_value() && again->count == entries.count && again->text == entries.text);
  const auto list = store::history_entries_from_list("[" + entries.text + "]");
  require(list.has_value() && list->count == entries.count && list->text == entries.text);
}

// The UTF-16 code units of the contents of a JSON string the readers took.
std::size_t utf16_units(std::string_view contents) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < contents.size(); ++units) {
    const auto b = static_cast<unsigned char>(contents[i]);
    if (b == '\\') {
      i += contents[i + 1] == 'u' ? 6 : 2;
    } else {
      i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (b >= 0xF0) ++units;
    }
  }
  return units;
}

// Whether `text` stays inside a JSON string: no quote but in an escape, and
// no escape cut short.
bool stays_in_string(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') return false;
    if (text[i] == '\\') {
      const std::size_t length = i + 1 < text.size() && text[i + 1] == 'u' ? 6 : 2;
      if (i + length > text.size()) return false;
      i += length - 1;
    }
  }
  return true;
}

// An entry whose SQL text is `tail` after enough "a" that the limit falls in
// the tail, `back` units before the tail's end at most.
std::string long_entry(std::string_view tail, std::size_t back) {
  std::string entry = R"([{"id":"a","executedAt":"t","sql":")";
  entry.append(store::kHistoryMaxSqlUnits - back, 'a');
  entry.append(tail);
  entry.append(R"(","connectionId":"c","connectionName":"n","durationMs":1,"rows":0,"error":null}])");
  return entry;
}

void check_cut(std::string_view tail, std::size_t back) {
  if (!stays_in_string(tail)) return;
  const auto read = store::history_entries_from_list(long_entry(tail, back));
  if (!read) return;  // no JSON string content (a control character, an unknown escape)
  require(read->count == 1);
  require_stored_form(*read);
  const std::string_view text = read->text;
  const std::size_t sql_at = text.find(R"("sql":")") + 7;
  const std::size_t sql_end = text.find(R"(","truncated":)", sql_at);
  require(sql_end != std::string_view::npos);
  const std::size_t units = utf16_units(text.substr(sql_at, sql_end - sql_at));
  const bool cut = text.find(R"("truncated":true)") != std::string_view::npos;
  const std::size_t whole = store::kHistoryMaxSqlUnits - back + utf16_units(tail);
  require(cut == (whole > store::kHistoryMaxSqlUnits));
  require(units <= store::kHistoryMaxSqlUnits);
  // A cut keeps every unit up to the limit (the first half of a pair cut in
  // two as an escape of its own).
  if (cut) require(units == store::kHistoryMaxSqlUnits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!util::is_valid_utf8(text)) return 0;
  if (!text.empty()) check_cut(text.substr(1), static_cast<unsigned char>(text[0]) % 8);

  if (const auto fresh = store::history_entries_from_list(text)) {
    require(fresh->count <= store::kHistoryMaxEntries);
    require((fresh->count == 0) == fresh->text.empty());
    require_stored_form(*fresh);
  }
  if (const auto stored = store::history_entries_from_log(text)) {
    require(stored->count <= store::kHistoryMaxEntries);
    require_stored_form(*stored);
    // Newer entries in front of the stored ones: both kept, newer first.
    const store::HistoryEntries both_ends = *stored;
    const std::string joined = store::history_log_text(both_ends, *stored);
    const auto read = store::history_entries_from_log(joined);
    require(read.has_value() && read->count == std::min(2 * stored->count, store::kHistoryMaxEntries));
    if (stored->count > 0) {
      const auto first = store::history_entries_from_log(text, 1);
      require(first.has_value() && first->count == 1 && stored->text.starts_with(first->text));
    }
  }
  return 0;
}
