#include "src/store/session_tabs.hpp"

#include "src/platform/config_dir.hpp"
#include "src/platform/files.hpp"
#include "src/store/store_files.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ostrafel::store {
namespace {

constexpr std::string_view kPrefix = "session-tab-";
constexpr std::string_view kSuffix = ".txt";
constexpr std::string_view kLabel = "session";

bool valid_key(std::string_view key) {
  return !key.empty() && key.size() <= 64 &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::expected<std::string, std::string> file_name(std::string_view key) {
  if (!valid_key(key)) return std::unexpected(std::string("invalid session tab key"));
  return fmt::format("{}{}{}", kPrefix, key, kSuffix);
}

// The key of a name this file made: a tab's text, its lock file or its
// temporary file.
std::optional<std::string_view> key_of(std::string_view name) {
  if (name.starts_with('.') && name.ends_with(".lock")) name = name.substr(1, name.size() - 6);
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  for (std::string_view end : {kSuffix, std::string_view(".json.tmp")}) {
    if (name.ends_with(end)) {
      name.remove_suffix(end.size());
      return valid_key(name) ? std::optional(name) : std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_session_tab(std::string_view key) {
  auto name = file_name(key);
  if (!name) return std::unexpected(std::move(name.error()));
  return read_store_file(*name, kLabel);
}

std::expected<void, std::string> write_session_tab(std::string_view key, std::string_view text) {
  auto name = file_name(key);
  if (!name) return std::unexpected(std::move(name.error()));
  return write_store_file(*name, kLabel, text);
}

std::expected<void, std::string> keep_session_tabs(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (!valid_key(key)) return std::unexpected(std::string("invalid session tab key"));
  }
  auto dir = platform::config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto folder = platform::FolderReader::open(*dir);
  if (!folder) return std::unexpected(fmt::format("write {}: {}", kLabel, folder.error()));
  std::vector<std::string> gone;
  while (auto entry = folder->next()) {
    const auto key = key_of(entry->name);
    if (key && std::find(keys.begin(), keys.end(), *key) == keys.end()) gone.emplace_back(entry->name);
  }
  for (const auto& name : gone) {
    const std::string path = *dir + "/" + name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("write {}: {}", kLabel, platform::os_error_text(errno)));
    }
  }
  return {};
}

}  // namespace ostrafel::store
