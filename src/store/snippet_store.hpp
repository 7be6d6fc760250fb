#pragma once
// The saved snippets: snippets.json (pretty JSON), sorted by abbreviation on
// every save. Nothing is cached; every call reads the file afresh.
//
// All of these block: call them on the blocking pool.

#include "src/store/records.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::store {

inline constexpr std::string_view kSnippetsFile = "snippets.json";

// The saved snippets in file order; none saved yet is the empty list. A file
// that is not a JSON array of snippets: "parse snippets: {}".
std::expected<std::vector<Snippet>, std::string> load_snippets();

// Checks and normalises the request, refuses a second snippet with the same
// abbreviation (ASCII letters compared without case), replaces the first
// snippet of its id or appends it, sorts the list and saves it.
std::expected<Snippet, std::string> upsert_snippet(const SaveSnippetRequest& request);

// Removes every snippet with `id`; "unknown snippet id" (and nothing written)
// when there is none.
std::expected<void, std::string> remove_snippet(std::string_view id);

// The sort key of an abbreviation: its full Unicode lower-case form,
// compared as UTF-8 bytes.
std::string snippet_sort_key(std::string_view abbreviation);

}  // namespace ostrafel::store
