#pragma once
// What the keyring tests share: the check that they run on the private bus
// of scripts/test-env (never on a user's own keyring), `secret-tool` as an
// independent client of the same Secret Service, running a test of this
// suite in a process of its own with another environment, and a session bus
// of a test's own.

#include "tests/support/wait_until.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace ostrafel::keyring_test {

// True when the test-env's bus is there; otherwise the test fails with why.
inline bool on_test_keyring() {
  if (std::getenv("OSTRAFEL_TEST_ENV") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    ADD_FAILURE() << "the keyring tests need the environment of `scripts/test-env start DIR`";
    return false;
  }
  return true;
}

struct ToolRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv[0] (looked up in PATH) with `input` on its standard input and the
// current environment changed by `env` (a value of none removes the variable).
using Environment = std::map<std::string, std::optional<std::string>>;

// The current environment changed by `env` (a value of none removes the variable).
inline std::vector<std::string> changed_environment(const Environment& env) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value) env_text.push_back(name + "=" + *value);
  }
  return env_text;
}

// Starts argv[0] (looked up in PATH) with `actions` and the environment
// changed by `env`; -1 when it could not be started.
inline pid_t spawn_process(const std::vector<std::string>& argv, const Environment& env,
                           const posix_spawn_file_actions_t& actions) {
  std::vector<std::string> env_text = changed_environment(env);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) return -1;
  return pid;
}

// Starts argv[0] (looked up in PATH) with the environment changed by `env`,
// its standard input read from `input` (a file) and its other output
// dropped; -1 when it could not be started.
inline pid_t start_process(const std::vector<std::string>& argv, const Environment& env,
                           const std::filesystem::path& input = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = spawn_process(argv, env, actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline void stop_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

inline ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input = "",
                        const Environment& env = {}) {
  std::string dir_pattern = (std::filesystem::temp_directory_path() / "ostrafel-tool.XXXXXX").string();
  if (::mkdtemp(dir_pattern.data()) == nullptr) return {};
  const std::filesystem::path dir = dir_pattern;
  std::ofstream(dir / "in", std::ios::binary) << input;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (dir / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ToolRun run;
  if (const pid_t pid = spawn_process(argv, env, actions); pid > 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = slurp(dir / "out");
  }
  posix_spawn_file_actions_destroy(&actions);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return run;
}

// The secret that `secret-tool` finds for service "ostrafel" and `account`.
inline std::optional<std::string> secret_tool_lookup(const std::string& account) {
  ToolRun run = run_tool({"secret-tool", "lookup", "service", "ostrafel", "account", account});
  if (run.status != 0) return std::nullopt;
  return run.out;
}

// Every account that `secret-tool` finds under service "ostrafel".
inline std::vector<std::string> secret_tool_accounts() {
  ToolRun run = run_tool({"secret-tool", "search", "--all", "service", "ostrafel"});
  std::vector<std::string> accounts;
  std::istringstream lines(run.out);
  const std::string key = "attribute.account = ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key, 0) == 0) accounts.push_back(line.substr(key.size()));
  }
  std::sort(accounts.begin(), accounts.end());
  return accounts;
}

inline bool secret_tool_store(const std::string& account, const std::string& secret) {
  return run_tool({"secret-tool", "store", "--label=test", "service", "ostrafel", "account", account}, secret).status ==
         0;
}

inline void secret_tool_clear(const std::string& account) {
  run_tool({"secret-tool", "clear", "service", "ostrafel", "account", account});
}

// Runs test `name` of this suite (a DISABLED_ one) in a process of its own
// with the environment changed by `env`; its output on failure.
inline ToolRun run_child_test(const std::string& name, const Environment& env) {
  return run_tool({"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=" + name}, "", env);
}

// A session bus of a test's own whose service folder is empty: nothing is
// started on demand (on a bus with the standard service folders, the
// Secret Service or a password prompter would be).
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir) : socket_(dir / "bus") {
    std::filesystem::create_directories(dir / "services");
    std::ofstream(dir / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n"
        << "  <listen>unix:path=" << socket_.string() << "</listen>\n"
        << "  <servicedir>" << (dir / "services").string() << "</servicedir>\n"
        << "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    pid_ = start_process({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork"}, {});
    // Ready once its socket exists.
    if (pid_ > 0 && !ostrafel::testing::wait_until([&] { return std::filesystem::exists(socket_); })) {
      stop_process(pid_);
      pid_ = -1;
    }
  }
  ~PrivateBus() { stop_process(pid_); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ready() const { return pid_ > 0; }
  std::string address() const { return "unix:path=" + socket_.string(); }

  // Whether `name` has an owner on this bus.
  bool has_owner(const std::string& name) const {
    const ToolRun run = run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name},
                                 "", {{"DBUS_SESSION_BUS_ADDRESS", address()}});
    return run.status == 0 && run.out.find("true") != std::string::npos;
  }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

}  // namespace ostrafel::keyring_test
