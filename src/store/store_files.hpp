#pragma once
// The store files in the per-user config folder (connections.json,
// snippets.json, history.json, session.json): finding, reading and replacing
// them, and holding one for a change.
//
// A file is replaced whole: the content goes to a temporary file beside it
// (the extension replaced by "json.tmp"), which is flushed to disk and then
// renamed over the store file. The folder is 0700, the files 0600. A store
// file that is a symbolic link stays one: its target is replaced, through a
// temporary file beside the target.
//
// A change that loads a file, edits it and writes it back holds the file's
// StoreFileLock from the load to the rename, so two changes never interleave:
// an in-process mutex per file and, between running instances, a lock on a
// lock file of its own in the folder (".{name}.lock"; a lock on the store
// file itself would exclude nothing once the rename replaces it).
//
// All of these block: call them on the blocking pool.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::store {

// The full path of store file `name`. The config folder is created first, on
// every call (reads included); its failures are returned as they are.
std::expected<std::string, std::string> store_file_path(std::string_view name);

// One store file held for a change; released when destroyed.
class StoreFileLock {
 public:
  StoreFileLock(StoreFileLock&& other) noexcept;
  StoreFileLock& operator=(StoreFileLock&&) = delete;
  StoreFileLock(const StoreFileLock&) = delete;
  ~StoreFileLock();

  const std::string& name() const { return name_; }

 private:
  friend std::expected<StoreFileLock, std::string> lock_store_file(std::string_view, std::string_view);
  StoreFileLock(std::string name, std::unique_lock<std::mutex> guard, int fd);

  std::string name_;
  std::unique_lock<std::mutex> guard_;  // the in-process lock
  int fd_ = -1;                         // the lock file, flock()ed
};

// Waits until no other change of `name` runs, in this process or another.
// Failure (the lock file cannot be made or locked): "write {label}: {}".
std::expected<StoreFileLock, std::string> lock_store_file(std::string_view name, std::string_view label);

// The file's text; none when it does not exist. Failures: those of
// store_file_path, and "read {label}: {}" ("stream did not contain valid
// UTF-8" for content that is not UTF-8).
std::expected<std::optional<std::string>, std::string> read_store_file(std::string_view name, std::string_view label);

// The same, its bytes as they are, UTF-8 or not.
std::expected<std::optional<std::string>, std::string> read_store_file_bytes(std::string_view name,
                                                                             std::string_view label);

// Replaces the file with `content` under its lock. Failures: those of
// store_file_path and lock_store_file, and "write {label}: {}".
std::expected<void, std::string> write_store_file(std::string_view name, std::string_view label,
                                                  std::string_view content);

// The same for a change that already holds the file's lock.
std::expected<void, std::string> write_store_file(const StoreFileLock& lock, std::string_view label,
                                                  std::string_view content);

// "connections.json" -> "connections.json.tmp": the extension replaced by
// "json.tmp".
std::string temporary_file_name(std::string_view name);

}  // namespace ostrafel::store
