// Fuzzes the query history's readers: the input, when it is UTF-8 (as store
// files and bridge arguments are by the time they get here), is read as a
// list of new entries and as a stored log. What reads is in its stored form
// already: the log made of it reads back as the same entries, and a log read
// again, kept to fewer entries, gives the front of the same text.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!util::is_valid_utf8(text)) return 0;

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
