#pragma once
// Plain files and folders, with failures as "{message} (os error {errno})".

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::platform {

// A folder's entries, each by its name: an entry's path is the folder's
// path and its name. The names lie one after another in one text, so a big
// folder costs no allocation per entry.
struct FolderListing {
  struct Entry {
    std::size_t name_end = 0;  // where its name ends in `names`
    bool is_dir = false;       // a symbolic link to a folder is not a folder here
  };
  std::string folder;  // the folder's path with "/" at its end; UTF-8, bytes that are not become U+FFFD
  std::string names;   // the entries' names, UTF-8 as `folder`
  std::vector<Entry> entries;

  std::string_view name(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : entries[i - 1].name_end;
    return std::string_view(names).substr(start, entries[i].name_end - start);
  }
};

// "{strerror} (os error {n})"
std::string os_error_text(int err);

// The most read_utf8_file reads.
inline constexpr std::size_t kMaxTextFileBytes = std::size_t{64} << 20;

// The whole file, which must be UTF-8 ("stream did not contain valid UTF-8"),
// a regular file ("not a regular file", found without opening a FIFO or a
// device) and no larger than kMaxTextFileBytes ("the file is larger than 64
// MiB", found before anything is read).
std::expected<std::string, std::string> read_utf8_file(const std::string& path);

// Replaces the file's content through a temporary file in the same folder that
// is flushed and renamed over the target, keeping the target's whole mode and
// owner; a symbolic link stays a link (its target is replaced). The temporary
// file has no name until the rename, so a kill leaves none behind. A file we
// may not write is refused ("Permission denied (os error 13)") as opening it
// would refuse it. Written in place, as a plain open and write would: a FIFO,
// a device, a file with other hard links, one whose owner the replacement
// could not keep, and one beside which no temporary file can be made.
std::expected<void, std::string> replace_file_contents(const std::string& path, std::string_view content);

// The folder's entries in the order the system gives them, never "." or "..".
std::expected<FolderListing, std::string> list_folder(const std::string& path);

}  // namespace ostrafel::platform
