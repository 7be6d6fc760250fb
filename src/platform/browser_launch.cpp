#include "src/platform/browser_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace ostrafel::platform {
namespace {

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

std::string error_text(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

std::expected<void, std::string> launch_browser(const std::string& url, const std::string& program) {
  if (url.find('\0') != std::string::npos) return std::unexpected(std::string("the address holds a NUL character"));
  SpawnSetup setup;
  int err = posix_spawn_file_actions_init(&setup.actions);
  if (err != 0) return std::unexpected(error_text(err));
  setup.actions_ready = true;
  for (const int fd : {0, 1, 2}) {
    const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
    err = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", flags, 0);
    if (err != 0) return std::unexpected(error_text(err));
  }
  // Nothing else of ours reaches the browser: not the sign-in listeners, not
  // a database socket, whether or not it was opened close-on-exec.
  err = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (err != 0) return std::unexpected(error_text(err));

  err = posix_spawnattr_init(&setup.attr);
  if (err != 0) return std::unexpected(error_text(err));
  setup.attr_ready = true;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string arg0 = program;
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  err = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv, environ);
  if (err != 0) return std::unexpected(error_text(err));

  // The launcher may live as long as the browser; reap it whenever it ends.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the launcher stays a zombie until the process ends.
  }
  return {};
}

}  // namespace ostrafel::platform
