#include "src/platform/files.hpp"

#include "src/util/utf.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

namespace ostrafel::platform {
namespace {

constexpr std::string_view kNotARegularFile = "not a regular file";
constexpr std::string_view kFileTooLarge = "the file is larger than 64 MiB";

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int pwrite_all(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

// A regular file that must keep its inode (other hard links, a folder we may
// not write to, an owner a replacement could not keep), rewritten so that a
// failure for want of room leaves its old text. The room for the new text is
// reserved first; where the file system reserves nothing, the part that lies
// past the old end is written first, and taken off again if it does not fit.
// Only then is the old text written over, and the file cut to its new length
// last of all.
std::expected<void, std::string> overwrite_in_place(const std::string& path, std::string_view content) {
  // Non-blocking, should the path have become a FIFO since it was looked at.
  FdCloser f{::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  struct stat before {};
  if (::fstat(f.fd, &before) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(before.st_mode)) return std::unexpected(std::string(kNotARegularFile));
  const auto old_size = static_cast<std::size_t>(before.st_size);
  const auto new_size = static_cast<off_t>(content.size());

  if (!content.empty() && ::fallocate(f.fd, FALLOC_FL_KEEP_SIZE, 0, new_size) != 0) {
    const int err = errno;
    if (err != EOPNOTSUPP && err != ENOSYS) {
      // Blocks it did reserve past the end go with a cut at the old length.
      [[maybe_unused]] int ignored = ::ftruncate(f.fd, before.st_size);
      return std::unexpected(os_error_text(err));
    }
  }
  if (content.size() > old_size) {
    if (int err = pwrite_all(f.fd, content.substr(old_size), before.st_size)) {
      [[maybe_unused]] int ignored = ::ftruncate(f.fd, before.st_size);
      return std::unexpected(os_error_text(err));
    }
  }
  if (int err = pwrite_all(f.fd, content.substr(0, std::min(old_size, content.size())), 0)) {
    return std::unexpected(os_error_text(err));
  }
  if (content.size() < old_size && ::ftruncate(f.fd, new_size) != 0) return std::unexpected(os_error_text(errno));
  if (::fsync(f.fd) != 0) return std::unexpected(os_error_text(errno));
  // The system clears the set-id bits of a file that is written; they come
  // back where we own it.
  struct stat after {};
  if (::fstat(f.fd, &after) == 0 && (after.st_mode & 07777) != (before.st_mode & 07777)) {
    [[maybe_unused]] int ignored = ::fchmod(f.fd, before.st_mode & 07777);
  }
  if (::close(f.release()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Read from the process's status, never by setting it: umask() can only be
// read by changing it, and a save on another thread would make its file
// with the mask of the moment in between.
mode_t current_umask() {
  constexpr mode_t kUsual = 022;
  FdCloser f{::open("/proc/self/status", O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return kUsual;
  std::string status;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    status.append(buf, static_cast<std::size_t>(n));
  }
  constexpr std::string_view kKey = "\nUmask:";
  const auto at = status.find(kKey);
  if (at == std::string::npos) return kUsual;
  const char* p = status.c_str() + at + kKey.size();
  char* end = nullptr;
  const unsigned long value = std::strtoul(p, &end, 8);
  if (end == p || value > 0777) return kUsual;
  return static_cast<mode_t>(value);
}

// The new content of a file being replaced. Made unnamed where the file
// system allows it (O_TMPFILE), so that a crash or a kill before the replace
// leaves nothing behind; it is given a name only for the rename. Elsewhere a
// hidden file of our own naming stands in, removed on every failure.
class TemporaryFile {
 public:
  static std::expected<TemporaryFile, int> create(const std::string& folder, const std::string& name) {
    TemporaryFile t;
    t.folder_ = folder;
    t.name_ = "." + name + ".ostrafel-XXXXXX";
    t.fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (t.fd_ >= 0) return t;
    const int err = errno;
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return std::unexpected(err);
    t.path_ = folder + "/" + t.name_;
    t.fd_ = ::mkostemp(t.path_.data(), O_CLOEXEC);
    if (t.fd_ < 0) return std::unexpected(errno);
    t.named_ = true;
    return t;
  }

  TemporaryFile(TemporaryFile&& o) noexcept
      : folder_(std::move(o.folder_)), name_(std::move(o.name_)), path_(std::move(o.path_)),
        fd_(std::exchange(o.fd_, -1)), named_(std::exchange(o.named_, false)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (named_) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }

  // Closes and removes it now, before anything else is written.
  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (named_) ::unlink(path_.c_str());
    named_ = false;
  }

  // Closes the file and renames it over `target`; 0 or an errno.
  int replace(const std::string& target) {
    if (!named_) {
      // linkat() wants a name that is free; another writer may hold one.
      const std::string self = fmt::format("/proc/self/fd/{}", fd_);
      std::random_device random;
      for (int attempt = 0;; ++attempt) {
        path_ = fmt::format("{}/{}{:08x}", folder_, name_.substr(0, name_.size() - 6), random());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
        if (errno != EEXIST || attempt == 16) return errno;
      }
      named_ = true;
    }
    if (::close(std::exchange(fd_, -1)) != 0) return errno;
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    named_ = false;
    return 0;
  }

 private:
  TemporaryFile() = default;
  std::string folder_, name_, path_;
  int fd_ = -1;
  bool named_ = false;  // path_ names it and must go on failure
};

}  // namespace

std::expected<std::string, int> symlink_end(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), text.data(), text.size());
    if (n < 0) return std::unexpected(errno);
    text.resize(static_cast<std::size_t>(n));
    current = text.starts_with('/') ? text : parent_of(current) + "/" + text;
  }
  return std::unexpected(ELOOP);
}

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::expected<std::string, std::string> read_utf8_file(const std::string& path) {
  constexpr std::size_t max_bytes = kMaxTextFileBytes;
  // Looked at before it is opened: opening a FIFO waits for a writer, and
  // opening some devices does something of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotARegularFile));
  // Non-blocking, should the path have become a FIFO since.
  FdCloser f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotARegularFile));
  const auto too_large = [] { return std::unexpected(std::string(kFileTooLarge)); };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    // The file may have grown since it was looked at.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (!util::is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

std::expected<void, std::string> replace_file_contents(const std::string& path, std::string_view content) {
  // Write through a symbolic link to the file it names, keeping the link.
  std::string target = path;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (resolved) {
      target = resolved.get();
    } else {
      // A dangling link: the file it names is made, as opening it would.
      auto named = symlink_end(path);
      if (!named) return std::unexpected(os_error_text(named.error()));
      target = std::move(*named);
    }
  }

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
    // A FIFO, a device or a socket is neither written nor replaced: a write
    // could wait for a reader without end.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotARegularFile));
    // Replacing needs only the folder's permission; opening the file for
    // writing, which is what saving means, needs the file's own.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(os_error_text(errno));
    // A new file would leave the other names of this one with the old text.
    if (st.st_nlink > 1) return overwrite_in_place(target, content);
  }
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());

  auto temp = TemporaryFile::create(parent_of(target), name_of(target));
  if (!temp) {
    const int err = temp.error();
    // No room for a new file (no block or no inode left) is no reason to
    // write the file itself: the save fails and the file stays as it is.
    if (!exists || err == ENOENT || err == ENOTDIR || err == ENOSPC || err == EDQUOT) {
      return std::unexpected(os_error_text(err));
    }
    // No temporary file may be made beside it (a writable file in a folder
    // we may not write to): write the file itself.
    return overwrite_in_place(target, content);
  }
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // The replacement would change the file's owner: keep it, or write the
    // file itself where it cannot be kept.
    if (::fchown(temp->fd(), st.st_uid, st.st_gid) != 0) {
      temp->discard();
      return overwrite_in_place(target, content);
    }
  }
  if (int err = write_all(temp->fd(), content)) return std::unexpected(os_error_text(err));
  // After the owner and the write: both may clear the set-id bits.
  if (::fchmod(temp->fd(), mode) != 0) return std::unexpected(os_error_text(errno));
  if (::fsync(temp->fd()) != 0) return std::unexpected(os_error_text(errno));
  if (int err = temp->replace(target)) return std::unexpected(os_error_text(err));
  return {};
}

std::expected<FolderReader, std::string> FolderReader::open(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::unexpected(os_error_text(errno));
  struct stat st {};
  const std::size_t size_hint = ::fstat(::dirfd(dir), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  const bool ends_with_slash = !path.empty() && path.back() == '/';
  // Repaired once: it ends in "/", so no ill-formed sequence runs on into a name.
  return FolderReader(dir, util::utf8_lossy(ends_with_slash ? path : path + "/"), size_hint);
}

FolderReader::FolderReader(FolderReader&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)),
      folder_(std::move(other.folder_)),
      size_hint_(other.size_hint_),
      repaired_(std::move(other.repaired_)) {}

FolderReader::~FolderReader() {
  if (dir_) ::closedir(dir_);
}

std::optional<FolderReader::Entry> FolderReader::next() {
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir_);
    if (!d) return std::nullopt;  // the end, or an error the listing cannot step past
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir_), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    if (util::is_valid_utf8(name)) return Entry{name, is_dir};
    repaired_ = util::utf8_lossy(name);
    return Entry{repaired_, is_dir, true};
  }
}

}  // namespace ostrafel::platform
