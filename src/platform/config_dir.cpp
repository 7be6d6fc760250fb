#include "src/platform/config_dir.hpp"

#include "src/platform/files.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace ostrafel::platform {
namespace {

std::optional<std::string> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return std::nullopt;
  return std::string(pw.pw_dir);
}

// mkdir -p with mode 0700 for every folder it makes; 0 or an errno.
int make_folders(const std::string& path) {
  std::size_t pos = 1;
  for (;;) {
    const std::size_t slash = path.find('/', pos);
    const std::string part = path.substr(0, slash);
    if (!part.empty() && part.back() != '/') {
      if (::mkdir(part.c_str(), 0700) != 0) {
        const int err = errno;
        struct stat st {};
        if (err != EEXIST) return err;
        if (::stat(part.c_str(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      }
    }
    if (slash == std::string::npos) return 0;
    pos = slash + 1;
  }
}

// A folder of ours that others may read or enter (made by an earlier
// program, or by hand) is closed to them; one of another user's is left as
// it is.
void tighten_folder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 077) != 0) {
    [[maybe_unused]] int ignored = ::chmod(path.c_str(), (st.st_mode & 07700) | 0700);
  }
}

}  // namespace

std::expected<std::string, std::string> config_dir() {
  std::string base;
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) {
    base = std::move(*xdg);
  } else if (auto home = home_dir()) {
    base = *home + "/.config";
  } else {
    return std::unexpected(std::string("could not locate OS config directory"));
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir = base == "/" ? "/ostrafel" : base + "/ostrafel";
  if (int err = make_folders(dir)) return std::unexpected(fmt::format("could not create config dir: {}", os_error_text(err)));
  tighten_folder(dir);
  return dir;
}

}  // namespace ostrafel::platform
