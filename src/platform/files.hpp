#pragma once
// Plain files and folders, with failures as "{message} (os error {errno})".

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::platform {

struct FolderEntry {
  std::string name;  // UTF-8; bytes that are not become U+FFFD
  std::string path;
  bool is_dir = false;  // a symbolic link to a folder is not a folder here
};

// "{strerror} (os error {n})"
std::string os_error_text(int err);

// The whole file, which must be UTF-8 ("stream did not contain valid UTF-8").
std::expected<std::string, std::string> read_utf8_file(const std::string& path);

// Replaces the file's content through a temporary file in the same folder that
// is flushed and renamed over the target, keeping the target's mode; a
// symbolic link stays a link (its target is replaced). Where no temporary file
// can be made there, the file is truncated and written in place.
std::expected<void, std::string> replace_file_contents(const std::string& path, std::string_view content);

// The folder's entries in the order the system gives them, never "." or "..".
std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::string& path);

}  // namespace ostrafel::platform
