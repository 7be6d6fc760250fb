#include "src/store/snippet_store.hpp"

#include "src/store/record_json.hpp"
#include "src/store/store_files.hpp"
#include "src/store/unicode_lower.hpp"
#include "src/util/utf.hpp"
#include "src/util/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>

namespace ostrafel::store {
namespace {

constexpr std::string_view kLabel = "snippets";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A letter or "_", then letters, digits, "_", "#" or "$"; ASCII only.
bool is_valid_abbreviation(std::string_view a) {
  if (a.empty() || !(is_ascii_letter(a.front()) || a.front() == '_')) return false;
  return std::all_of(a.begin() + 1, a.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '#' || c == '$';
  });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::expected<std::vector<Snippet>, std::string> load_unlocked() {
  auto text = read_store_file(kSnippetsFile, kLabel);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::vector<Snippet>();
  auto list = deserialize_snippet_list(**text);
  if (!list) return std::unexpected(fmt::format("parse snippets: {}", list.error()));
  return list;
}

std::expected<void, std::string> save_locked(const StoreFileLock& lock, const std::vector<Snippet>& list) {
  return write_store_file(lock, kLabel, serialize_snippet_list_pretty(list));
}

}  // namespace

std::string snippet_sort_key(std::string_view abbreviation) { return unicode_lowercase(abbreviation); }

std::expected<std::vector<Snippet>, std::string> load_snippets() { return load_unlocked(); }

std::expected<Snippet, std::string> upsert_snippet(const SaveSnippetRequest& req) {
  const std::string abbreviation(util::trim_unicode(req.abbreviation));
  if (abbreviation.empty()) return std::unexpected(std::string("abbreviation is required"));
  if (!is_valid_abbreviation(abbreviation)) {
    return std::unexpected(
        std::string("abbreviation must start with a letter or underscore, followed by letters, digits, _ # or $"));
  }
  if (util::trim_unicode(req.expansion).empty()) return std::unexpected(std::string("expansion is required"));

  Snippet snippet;
  if (req.id && !util::trim_unicode(*req.id).empty()) {
    snippet.id = *req.id;  // exactly as sent
  } else {
    try {
      snippet.id = util::new_uuid_v4();
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("could not make a new snippet id: {}", e.what()));
    }
  }
  snippet.abbreviation = abbreviation;
  snippet.description = std::string(util::trim_unicode(req.description));
  snippet.expansion = req.expansion;

  auto lock = lock_store_file(kSnippetsFile, kLabel);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto list = load_unlocked();
  if (!list) return std::unexpected(std::move(list.error()));

  for (const Snippet& s : *list) {
    if (s.id != snippet.id && equal_ignoring_ascii_case(s.abbreviation, snippet.abbreviation)) {
      return std::unexpected(fmt::format("a snippet with abbreviation \"{}\" already exists", snippet.abbreviation));
    }
  }
  auto same_id = std::find_if(list->begin(), list->end(), [&](const Snippet& s) { return s.id == snippet.id; });
  if (same_id != list->end()) {
    *same_id = snippet;
  } else {
    list->push_back(snippet);
  }
  // Keys computed once per snippet, then a stable sort: equal keys keep their order.
  std::vector<std::pair<std::string, Snippet>> keyed;
  keyed.reserve(list->size());
  for (Snippet& s : *list) keyed.emplace_back(snippet_sort_key(s.abbreviation), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  list->clear();
  for (auto& [key, s] : keyed) list->push_back(std::move(s));

  if (auto saved = save_locked(*lock, *list); !saved) return std::unexpected(std::move(saved.error()));
  return snippet;
}

std::expected<void, std::string> remove_snippet(std::string_view id) {
  auto lock = lock_store_file(kSnippetsFile, kLabel);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto list = load_unlocked();
  if (!list) return std::unexpected(std::move(list.error()));
  if (std::erase_if(*list, [&](const Snippet& s) { return s.id == id; }) == 0) {
    return std::unexpected(std::string("unknown snippet id"));
  }
  return save_locked(*lock, *list);
}

}  // namespace ostrafel::store
