#pragma once
// The query history in history.json, as the page writes it: the compact JSON
// object {"version":1,"entries":[…]} with the newest entry first, at most 500
// entries, each with its SQL cut to 100,000 UTF-16 code units.
//
// New entries are put in front of the stored log here, so that the page sends
// only what a run added instead of the whole log after every run. Entries are
// copied as JSON text, member by member in their fixed order, never decoded
// and written again: what the page's own JSON writer produced stays byte for
// byte as it was, and the file is the one the page would have written whole.
//
// An element is an entry when it is an object with `id`, `executedAt`, `sql`,
// `connectionId` and `connectionName` strings, `durationMs` and `rows`
// numbers, and `error` a string or null; `truncated` counts only when it is
// exactly true and `rowsAffected` only when it is a number (null otherwise);
// other members are dropped. These are the page's own rules for reading the
// log back.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::store {

inline constexpr std::size_t kHistoryMaxEntries = 500;
inline constexpr std::size_t kHistoryMaxSqlUnits = 100'000;
inline constexpr std::size_t kHistoryMaxErrorUnits = 1000;

// Entries in their stored form, newest first, joined by commas.
struct HistoryEntries {
  std::string text;
  std::size_t count = 0;
};

// The entries of `list`, the JSON text of an array of entries, newest first;
// at most kHistoryMaxEntries of them. Failure: a reason such as "element 2 is
// not a history entry", for an error text of the caller's.
std::expected<HistoryEntries, std::string> history_entries_from_list(std::string_view list);

// The entries of a stored log: of its first kHistoryMaxEntries elements, the
// first `keep` that are entries. Failure (not JSON, not an object, `version`
// not 1, `entries` not an array): the reason.
std::expected<HistoryEntries, std::string> history_entries_from_log(std::string_view log,
                                                                    std::size_t keep = kHistoryMaxEntries);

// The log text of `newer` followed by `older` (kHistoryMaxEntries together at
// most).
std::string history_log_text(const HistoryEntries& newer, const HistoryEntries& older);

// Puts `fresh` in front of the stored history.json and replaces the file
// through its temporary file, under the file's lock from the read to the
// rename, so that overlapping calls each keep their entries. A missing or
// empty file is an empty history. Failures, the file left as it was: those of
// the store files, and "read history: history.json is not a query history
// ({reason})" for a file that holds something else.
//
// Blocks: call it on the blocking pool.
std::expected<void, std::string> prepend_history(const HistoryEntries& fresh);

// Replaces history.json with `log`, the page's whole log, under the file's
// lock. A stored file that is not a history log (not UTF-8, or not a log by
// the rules of history_entries_from_log) is never lost: it is first renamed
// beside itself as "history.json.unreadable-{UTC stamp}" (with "-2", "-3", …
// added when that name is taken), and the answer is the copy's path. Nothing
// was moved: none. Failures, the file left as it was: those of the store
// files, and "write history: could not keep the unreadable history.json as
// {path}: {}".
//
// Blocks: call it on the blocking pool.
std::expected<std::optional<std::string>, std::string> replace_history(std::string_view log);

}  // namespace ostrafel::store
