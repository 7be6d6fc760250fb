#include "src/store/history_log.hpp"

#include "src/store/store_files.hpp"
#include "src/util/json_depth.hpp"
#include "src/util/utf.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

namespace ostrafel::store {
namespace {

constexpr std::string_view kFile = "history.json";
constexpr std::string_view kLabel = "history";
constexpr std::string_view kLogHead = R"({"version":1,"entries":[)";
constexpr std::string_view kLogTail = "]}";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over JSON text that checks its syntax and hands out each value as
// the text it spans, without decoding it. The text is valid UTF-8 already
// (store files and bridge arguments are checked before they get here).
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }
  // Skips white space; then takes `c` when it comes next.
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // The text of the next value; none when it is not JSON.
  std::optional<std::string_view> value(std::size_t depth = 0) {
    skip_space();
    if (pos_ == text_.size()) return std::nullopt;
    const std::size_t start = pos_;
    bool ok = false;
    switch (text_[pos_]) {
      case '"': ok = string(); break;
      case '{': ok = depth < util::kMaxJsonNesting && object(depth + 1); break;
      case '[': ok = depth < util::kMaxJsonNesting && array(depth + 1); break;
      case 't': ok = word("true"); break;
      case 'f': ok = word("false"); break;
      case 'n': ok = word("null"); break;
      default: ok = number(); break;
    }
    if (!ok) return std::nullopt;
    return text_.substr(start, pos_ - start);
  }

 private:
  bool word(std::string_view w) {
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  bool number() {
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  bool string() {
    ++pos_;  // the opening quote
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= text_.size()) return false;
      const char e = text_[pos_ + 1];
      if (e == 'u') {
        if (pos_ + 6 > text_.size()) return false;
        for (std::size_t i = pos_ + 2; i < pos_ + 6; ++i) {
          if (!is_hex(text_[i])) return false;
        }
        pos_ += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        pos_ += 2;
      } else {
        return false;
      }
    }
    return false;
  }

  bool array(std::size_t depth) {
    ++pos_;
    if (take(']')) return true;
    do {
      if (!value(depth)) return false;
    } while (take(','));
    return take(']');
  }

  bool object(std::size_t depth) {
    ++pos_;
    if (take('}')) return true;
    do {
      skip_space();
      if (pos_ == text_.size() || text_[pos_] != '"' || !string() || !take(':') || !value(depth)) return false;
    } while (take(','));
    return take('}');
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A member name as text: the raw name when it has no escapes (all the page
// writes), else decoded; none for an escape that is no character of its own.
std::optional<std::string> member_name(std::string_view quoted) {
  const std::string_view raw = quoted.substr(1, quoted.size() - 2);
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out.push_back(raw[i]);
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const auto cp = static_cast<std::uint32_t>(std::strtoul(std::string(raw.substr(i + 1, 4)).c_str(), nullptr, 16));
        i += 4;
        // Names of entry members are ASCII: anything wider matches none of them.
        if (cp >= 0x80) return std::nullopt;
        out.push_back(static_cast<char>(cp));
        break;
      }
      default: out.push_back(e); break;
    }
  }
  return out;
}

// Calls `on_member(name, value)` for each member of the object `text` (a
// value the scanner has checked already), in document order.
template <typename OnMember>
void for_each_member(std::string_view text, OnMember&& on_member) {
  Scanner s(text);
  s.take('{');
  if (s.take('}')) return;
  do {
    s.skip_space();
    const auto name = s.value();
    s.take(':');
    const auto value = s.value();
    if (!name || !value) return;
    if (auto n = member_name(*name)) on_member(*n, *value);
  } while (s.take(','));
}

// Calls `on_element(value)` for each element of the array `text` (checked
// already) until it answers false.
template <typename OnElement>
void for_each_element(std::string_view text, OnElement&& on_element) {
  Scanner s(text);
  s.take('[');
  if (s.take(']')) return;
  do {
    const auto value = s.value();
    if (!value || !on_element(*value)) return;
  } while (s.take(','));
}

bool is_string(std::string_view v) { return !v.empty() && v.front() == '"'; }
bool is_number(std::string_view v) { return !v.empty() && (v.front() == '-' || is_digit(v.front())); }

// Appends the JSON string `quoted` cut to its first `max` UTF-16 code units;
// true when it was cut. A character outside the basic plane whose second
// half falls beyond the cut leaves its first half, written as an escape.
bool append_cut_string(std::string& out, std::string_view quoted, std::size_t max) {
  const std::string_view raw = quoted.substr(1, quoted.size() - 2);
  // Every code unit takes at least one byte: a text of no more bytes than
  // the limit is within it.
  if (raw.size() <= max) {
    out.append(quoted);
    return false;
  }
  std::size_t units = 0;
  std::size_t i = 0;
  std::optional<std::uint32_t> half;
  while (i < raw.size()) {
    const auto b = static_cast<unsigned char>(raw[i]);
    std::size_t len = 1;
    std::size_t width = 1;
    if (b == '\\') {
      len = raw[i + 1] == 'u' ? 6 : 2;
    } else if (b >= 0xF0) {
      len = 4;
      width = 2;
    } else if (b >= 0xE0) {
      len = 3;
    } else if (b >= 0xC0) {
      len = 2;
    }
    if (units + width > max) {
      if (units < max) {
        const std::uint32_t cp = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(raw[i + 1]) & 0x3Fu) << 12) |
                                 ((static_cast<unsigned char>(raw[i + 2]) & 0x3Fu) << 6) |
                                 (static_cast<unsigned char>(raw[i + 3]) & 0x3Fu);
        half = 0xD800 + ((cp - 0x10000) >> 10);
      }
      break;
    }
    units += width;
    i += len;
  }
  if (i == raw.size()) {
    out.append(quoted);
    return false;
  }
  out.push_back('"');
  out.append(raw.substr(0, i));
  if (half) out.append(fmt::format("\\u{:04x}", *half));
  out.push_back('"');
  return true;
}

// The members of one entry, as JSON text.
struct EntryMembers {
  std::string_view id, executed_at, sql, truncated, connection_id, connection_name, duration_ms, rows,
      rows_affected, error;
};

// Appends `element` in its stored form when it is an entry; false (nothing
// appended) when it is not.
bool append_entry(std::string& out, std::string_view element) {
  if (element.empty() || element.front() != '{') return false;
  EntryMembers m;
  const std::pair<std::string_view, std::string_view EntryMembers::*> slots[] = {
      {"id", &EntryMembers::id},
      {"executedAt", &EntryMembers::executed_at},
      {"sql", &EntryMembers::sql},
      {"truncated", &EntryMembers::truncated},
      {"connectionId", &EntryMembers::connection_id},
      {"connectionName", &EntryMembers::connection_name},
      {"durationMs", &EntryMembers::duration_ms},
      {"rows", &EntryMembers::rows},
      {"rowsAffected", &EntryMembers::rows_affected},
      {"error", &EntryMembers::error},
  };
  // A repeated member counts with its last value, as the page reads it.
  for_each_member(element, [&](const std::string& name, std::string_view value) {
    for (const auto& [key, slot] : slots) {
      if (name == key) m.*slot = value;
    }
  });
  if (!is_string(m.id) || !is_string(m.executed_at) || !is_string(m.sql) || !is_string(m.connection_id) ||
      !is_string(m.connection_name) || !is_number(m.duration_ms) || !is_number(m.rows) ||
      !(is_string(m.error) || m.error == "null")) {
    return false;
  }
  out.append(R"({"id":)").append(m.id);
  out.append(R"(,"executedAt":)").append(m.executed_at);
  out.append(R"(,"sql":)");
  const bool cut = append_cut_string(out, m.sql, kHistoryMaxSqlUnits);
  out.append(R"(,"truncated":)").append(cut || m.truncated == "true" ? "true" : "false");
  out.append(R"(,"connectionId":)").append(m.connection_id);
  out.append(R"(,"connectionName":)").append(m.connection_name);
  out.append(R"(,"durationMs":)").append(m.duration_ms);
  out.append(R"(,"rows":)").append(m.rows);
  out.append(R"(,"rowsAffected":)").append(is_number(m.rows_affected) ? m.rows_affected : "null");
  out.append(R"(,"error":)");
  if (m.error == "null") {
    out.append("null");
  } else {
    append_cut_string(out, m.error, kHistoryMaxErrorUnits);
  }
  out.push_back('}');
  return true;
}

// The whole of `text` as one checked value; the failure names where it stops.
std::expected<std::string_view, std::string> whole_value(std::string_view text) {
  Scanner s(text);
  auto value = s.value();
  if (!value || !s.at_end()) return std::unexpected(fmt::format("not JSON at byte {}", s.pos()));
  return *value;
}

}  // namespace

std::expected<HistoryEntries, std::string> history_entries_from_list(std::string_view list) {
  auto value = whole_value(list);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->front() != '[') return std::unexpected(std::string("not a JSON array"));
  HistoryEntries entries;
  bool refused = false;
  for_each_element(*value, [&](std::string_view element) {
    if (entries.count == kHistoryMaxEntries) return false;
    if (entries.count > 0) entries.text.push_back(',');
    refused = !append_entry(entries.text, element);
    if (refused) return false;
    ++entries.count;
    return true;
  });
  if (refused) return std::unexpected(fmt::format("element {} is not a history entry", entries.count));
  return entries;
}

std::expected<HistoryEntries, std::string> history_entries_from_log(std::string_view log, std::size_t keep) {
  auto value = whole_value(log);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->front() != '{') return std::unexpected(std::string("not a JSON object"));
  std::optional<std::string_view> version;
  std::optional<std::string_view> list;
  for_each_member(*value, [&](const std::string& name, std::string_view member) {
    if (name == "version") version = member;
    if (name == "entries") list = member;
  });
  // The page compares the version with the number 1: 1.0 and 1e0 are 1 too.
  if (!version || !is_number(*version) || std::strtod(std::string(*version).c_str(), nullptr) != 1.0) {
    return std::unexpected(std::string("its version is not 1"));
  }
  if (!list || list->front() != '[') return std::unexpected(std::string("its entries are not a list"));
  HistoryEntries entries;
  std::size_t seen = 0;
  for_each_element(*list, [&](std::string_view element) {
    if (seen++ == kHistoryMaxEntries || entries.count == keep) return false;
    const std::size_t before = entries.text.size();
    if (entries.count > 0) entries.text.push_back(',');
    if (append_entry(entries.text, element)) {
      ++entries.count;
    } else {
      entries.text.resize(before);  // dropped, as the page drops it
    }
    return true;
  });
  return entries;
}

std::string history_log_text(const HistoryEntries& newer, const HistoryEntries& older) {
  std::string out;
  out.reserve(kLogHead.size() + newer.text.size() + 1 + older.text.size() + kLogTail.size());
  out.append(kLogHead).append(newer.text);
  if (newer.count > 0 && older.count > 0) out.push_back(',');
  out.append(older.text).append(kLogTail);
  return out;
}

std::expected<void, std::string> prepend_history(const HistoryEntries& fresh) {
  if (fresh.count == 0) return {};
  auto lock = lock_store_file(kFile, kLabel);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto stored = read_store_file(kFile, kLabel);
  if (!stored) return std::unexpected(std::move(stored.error()));
  HistoryEntries older;
  if (*stored && !(*stored)->empty()) {
    auto read = history_entries_from_log(**stored, kHistoryMaxEntries - fresh.count);
    if (!read) {
      return std::unexpected(fmt::format("read {}: {} is not a query history ({})", kLabel, kFile, read.error()));
    }
    older = std::move(*read);
  }
  return write_store_file(*lock, kLabel, history_log_text(fresh, older));
}

namespace {

// "{path}.unreadable-20240305T090700Z", or with "-2", "-3", … when taken.
std::string unreadable_copy_path(const std::string& path) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::string stem = fmt::format("{}.unreadable-{:%Y%m%dT%H%M%SZ}", path, fmt::gmtime(now));
  std::string candidate = stem;
  std::error_code ignored;
  for (int n = 2; std::filesystem::symlink_status(candidate, ignored).type() != std::filesystem::file_type::not_found;
       ++n) {
    candidate = fmt::format("{}-{}", stem, n);
  }
  return candidate;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> replace_history(std::string_view log) {
  auto lock = lock_store_file(kFile, kLabel);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto stored = read_store_file_bytes(kFile, kLabel);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::optional<std::string> kept;
  if (*stored && !(*stored)->empty() &&
      (!util::is_valid_utf8(**stored) || !history_entries_from_log(**stored, 0))) {
    auto path = store_file_path(kFile);
    if (!path) return std::unexpected(std::move(path.error()));
    std::string copy = unreadable_copy_path(*path);
    if (std::rename(path->c_str(), copy.c_str()) != 0) {
      const int err = errno;
      return std::unexpected(fmt::format("write {}: could not keep the unreadable {} as {}: {} (os error {})", kLabel,
                                         kFile, copy, std::strerror(err), err));
    }
    kept = std::move(copy);
  }
  auto written = write_store_file(*lock, kLabel, log);
  if (!written && kept) {
    return std::unexpected(fmt::format("{} (the unreadable {} was kept as {})", written.error(), kFile, *kept));
  }
  if (!written) return std::unexpected(std::move(written.error()));
  return kept;
}

}  // namespace ostrafel::store
