#include "src/platform/files.hpp"

#include "src/util/utf.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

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

// The Part's plain write: open (following links, creating the file), truncate,
// write. A regular file that loses its set-id bits to the write, as the system
// clears them when a file is written, gets them back where we own it.
std::expected<void, std::string> write_in_place(const std::string& path, std::string_view content) {
  FdCloser f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  struct stat before {};
  const bool regular = ::fstat(f.fd, &before) == 0 && S_ISREG(before.st_mode);
  if (int err = write_all(f.fd, content)) return std::unexpected(os_error_text(err));
  if (regular) {
    struct stat after {};
    if (::fstat(f.fd, &after) == 0 && (after.st_mode & 07777) != (before.st_mode & 07777)) {
      [[maybe_unused]] int ignored = ::fchmod(f.fd, before.st_mode & 07777);
    }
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

mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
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
    if (!resolved) return write_in_place(path, content);  // a dangling link: let open() follow it
    target = resolved.get();
  }

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
    // A FIFO, a device or a socket is written to as it is, never replaced.
    if (!S_ISREG(st.st_mode)) return write_in_place(target, content);
    // Replacing needs only the folder's permission; opening the file for
    // writing, which is what saving means, needs the file's own.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(os_error_text(errno));
    // A new file would leave the other names of this one with the old text.
    if (st.st_nlink > 1) return write_in_place(target, content);
  }
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());

  auto temp = TemporaryFile::create(parent_of(target), name_of(target));
  if (!temp) {
    const int err = temp.error();
    if (err == ENOENT || err == ENOTDIR) return std::unexpected(os_error_text(err));
    // No temporary file can be made beside it (a writable file in a folder we
    // may not write to): write the file itself.
    return write_in_place(target, content);
  }
  if (int err = write_all(temp->fd(), content)) return std::unexpected(os_error_text(err));
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // The replacement would change the file's owner: keep it, or write the
    // file itself where it cannot be kept.
    if (::fchown(temp->fd(), st.st_uid, st.st_gid) != 0) return write_in_place(target, content);
  }
  // After the owner: changing the owner clears the set-id bits.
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
    return Entry{repaired_, is_dir};
  }
}

}  // namespace ostrafel::platform
