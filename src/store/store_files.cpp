#include "src/store/store_files.hpp"

#include "src/platform/config_dir.hpp"
#include "src/platform/files.hpp"
#include "src/util/utf.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>

namespace ostrafel::store {
namespace {

// One mutex per store file path, made on first use and kept for the process.
std::mutex& file_mutex(const std::string& path) {
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard lock(map_mutex);
  auto& m = mutexes[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The file a store file's path names: itself, or the end of the symbolic
// links it is (a store file kept in a dotfiles repository), so that the
// replace goes to the target and the link stays. A link whose target does
// not exist yet names that target. An errno on failure.
std::expected<std::string, int> link_target(const std::string& path) { return platform::symlink_end(path); }

std::string failure(std::string_view verb, std::string_view label, int err) {
  return fmt::format("{} {}: {}", verb, label, platform::os_error_text(err));
}

}  // namespace

std::expected<std::string, std::string> store_file_path(std::string_view name) {
  auto dir = platform::config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir + "/" + std::string(name);
}

std::string temporary_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  return std::string(stem) + ".json.tmp";
}

StoreFileLock::StoreFileLock(std::string name, std::unique_lock<std::mutex> guard, int fd)
    : name_(std::move(name)), guard_(std::move(guard)), fd_(fd) {}

StoreFileLock::StoreFileLock(StoreFileLock&& other) noexcept
    : name_(std::move(other.name_)), guard_(std::move(other.guard_)), fd_(std::exchange(other.fd_, -1)) {}

StoreFileLock::~StoreFileLock() {
  // Closing the descriptor releases the flock; then the in-process lock goes.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<StoreFileLock, std::string> lock_store_file(std::string_view name, std::string_view label) {
  auto path = store_file_path(name);
  if (!path) return std::unexpected(std::move(path.error()));
  std::unique_lock guard(file_mutex(*path));
  const std::string lock_path = fmt::format("{}/.{}.lock", folder_of(*path), name);
  Fd f(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (f.fd < 0) return std::unexpected(failure("write", label, errno));
  while (::flock(f.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(failure("write", label, errno));
  }
  return StoreFileLock(std::string(name), std::move(guard), f.release());
}

std::expected<std::optional<std::string>, std::string> read_store_file_bytes(std::string_view name,
                                                                             std::string_view label) {
  auto path = store_file_path(name);
  if (!path) return std::unexpected(std::move(path.error()));
  Fd f(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(failure("read", label, errno));
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("read", label, errno));  // a folder in its place: EISDIR
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

std::expected<std::optional<std::string>, std::string> read_store_file(std::string_view name,
                                                                       std::string_view label) {
  auto text = read_store_file_bytes(name, label);
  if (text && *text && !util::is_valid_utf8(**text)) {
    return std::unexpected(fmt::format("read {}: stream did not contain valid UTF-8", label));
  }
  return text;
}

std::expected<void, std::string> write_store_file(const StoreFileLock& lock, std::string_view label,
                                                  std::string_view content) {
  auto link = store_file_path(lock.name());
  if (!link) return std::unexpected(std::move(link.error()));
  auto path = link_target(*link);
  if (!path) return std::unexpected(failure("write", label, path.error()));
  const std::string tmp = folder_of(*path) + "/" + temporary_file_name(name_of(*path));
  // Every failure once the temporary file is there takes it away again: a
  // part written file would hold room that the next write needs.
  const auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(failure("write", label, err));
  };
  {
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (f.fd < 0) return std::unexpected(failure("write", label, errno));
    // A temporary file left by an earlier failed write keeps its mode otherwise.
    if (::fchmod(f.fd, 0600) != 0) return fail(errno);
    if (int err = write_all(f.fd, content)) return fail(err);
    // On disk before the rename: a crash must never leave a renamed but
    // empty store file.
    if (::fsync(f.fd) != 0) return fail(errno);
    if (::close(f.release()) != 0) return fail(errno);
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) return fail(errno);
  return {};
}

std::expected<void, std::string> write_store_file(std::string_view name, std::string_view label,
                                                  std::string_view content) {
  auto lock = lock_store_file(name, label);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return write_store_file(*lock, label, content);
}

}  // namespace ostrafel::store
