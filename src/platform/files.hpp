#pragma once
// Plain files and folders, with failures as "{message} (os error {errno})".

#include <dirent.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::platform {

// A folder's entries read one by one, in the order the system gives them,
// never "." or "..": a big folder is written out as it is read, with no
// list of its own in between.
class FolderReader {
 public:
  struct Entry {
    std::string_view name;  // UTF-8, bytes that are not become U+FFFD; valid until the next read
    bool is_dir = false;    // a symbolic link to a folder is not a folder here
    // The name on disk is not UTF-8: `name` is only for showing, and no path
    // made of it names this file (it may name another).
    bool repaired = false;
  };

  // Fails with the system's text ("{strerror} (os error {n})").
  static std::expected<FolderReader, std::string> open(const std::string& path);

  FolderReader(FolderReader&& other) noexcept;
  FolderReader& operator=(FolderReader&&) = delete;
  ~FolderReader();

  // The folder's path with "/" at its end; UTF-8 as the names.
  const std::string& folder() const { return folder_; }
  // The bytes the system gives as the folder's size: on most file systems at
  // least as many as its entries' names, 0 where it says nothing.
  std::size_t size_hint() const { return size_hint_; }
  // The next entry, or none at the end (or at an error the listing cannot
  // step past).
  std::optional<Entry> next();

 private:
  FolderReader(DIR* dir, std::string folder, std::size_t size_hint)
      : dir_(dir), folder_(std::move(folder)), size_hint_(size_hint) {}

  DIR* dir_;
  std::string folder_;
  std::size_t size_hint_;
  std::string repaired_;  // a name that was not UTF-8, made so
};

// "{strerror} (os error {n})"
std::string os_error_text(int err);

// Where `path` leads: itself when it is no symbolic link, else the path the
// last link of its chain names (relative texts taken from their link's
// folder), whether a file is there or not. An errno (ELOOP) on failure.
std::expected<std::string, int> symlink_end(const std::string& path);

// The most read_utf8_file reads.
inline constexpr std::size_t kMaxTextFileBytes = std::size_t{64} << 20;

// The whole file, which must be UTF-8 ("stream did not contain valid UTF-8"),
// a regular file ("not a regular file", found without opening a FIFO or a
// device) and no larger than kMaxTextFileBytes ("the file is larger than 64
// MiB", found before anything is read).
std::expected<std::string, std::string> read_utf8_file(const std::string& path);

// Replaces the file's content through a temporary file in the same folder that
// is flushed and renamed over the target, keeping the target's whole mode and
// owner; a symbolic link stays a link (its target is replaced, or made when
// the link names no file). The temporary file has no name until the rename,
// so a kill leaves none behind. A file we may not write is refused
// ("Permission denied (os error 13)") as opening it would refuse it. No room
// for the temporary file (no block or inode left, a quota reached) fails the
// call with the file untouched. A FIFO, a device or a socket is written to as
// it is. A file with other hard links, one whose owner the replacement could
// not keep, and one beside which no temporary file may be made keep their
// inode: the room for the new text is made first and the file is cut to its
// new length last, so a failure for want of room leaves the old text whole.
std::expected<void, std::string> replace_file_contents(const std::string& path, std::string_view content);

}  // namespace ostrafel::platform
