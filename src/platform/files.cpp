#include "src/platform/files.hpp"

#include "src/util/utf.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace ostrafel::platform {
namespace {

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

std::expected<void, std::string> write_in_place(const std::string& path, std::string_view content) {
  FdCloser f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  if (int err = write_all(f.fd, content)) return std::unexpected(os_error_text(err));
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

}  // namespace

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::expected<std::string, std::string> read_utf8_file(const std::string& path) {
  FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  std::string bytes;
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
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
  if (exists && S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());

  std::string tmp = parent_of(target) + "/." + name_of(target) + ".ostrafel-XXXXXX";
  FdCloser f{::mkostemp(tmp.data(), O_CLOEXEC)};
  if (f.fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::unexpected(os_error_text(err));
    // No temporary file can be made beside it (a writable file in a folder we
    // may not write to): write the file itself.
    return write_in_place(target, content);
  }
  auto fail = [&](int err) -> std::expected<void, std::string> {
    if (f.fd >= 0) ::close(f.release());
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(err));
  };
  if (::fchmod(f.fd, mode) != 0) return fail(errno);
  if (exists) {
    // Keep the owner where we may; failing to is not an error.
    [[maybe_unused]] int ignored = ::fchown(f.fd, st.st_uid, st.st_gid);
  }
  if (int err = write_all(f.fd, content)) return fail(err);
  if (::fsync(f.fd) != 0) return fail(errno);
  if (::close(f.release()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::string& path) {
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::unexpected(os_error_text(errno));
  const bool ends_with_slash = !path.empty() && path.back() == '/';
  const std::string prefix = ends_with_slash ? path : path + "/";
  std::vector<FolderEntry> out;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (!d) break;  // the end, or an error the listing cannot step past
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    out.push_back(FolderEntry{util::utf8_lossy(name), util::utf8_lossy(prefix + std::string(name)), is_dir});
  }
  return out;
}

}  // namespace ostrafel::platform
