// Benchmark: execute_query of a SELECT of N rows x 5 columns (default one
// million) on a SQLite file, through the dispatcher up to the reply envelope
// the page receives, against `sqlite3 -json` on the same query and file in
// the same run. Each side runs in a process of its own, so that its peak
// resident memory is its own. Prints wall times (best of three), peak memory
// and the ratios: ours / sqlite3 for time, and our peak memory / reply size.
//
//   bench_sqlite_query [rows] [sqlite3 program]

#include "src/app/dispatch.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kQuery = "SELECT id, name, price, qty, note FROM items";
constexpr int kRounds = 5;

void make_database(const std::string& file, long rows) {
  fs::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::exit(2);
  const std::string sql =
      "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, price REAL, qty INTEGER, note TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO items SELECT i, 'item ' || i, i * 0.25 + 0.01, i % 1000, "
      "CASE i % 3 WHEN 0 THEN 'plain' WHEN 1 THEN 'with \"quotes\" and \\ backslash' ELSE 'üñíçødé' END FROM n;";
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "setup failed: %s\n", err ? err : "?");
    std::exit(2);
  }
  sqlite3_close(db);
}

struct ChildResult {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  long peak_kib = 0;
};

// Runs `argv` with its stdout to `out_file` (or /dev/null), and returns its
// wall time and peak memory.
ChildResult run_child(std::vector<std::string> argv, const std::string& out_file = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(2);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0]);
    std::exit(2);
  }
  const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds, cpu(usage.ru_utime) + cpu(usage.ru_stime), usage.ru_maxrss};
}

// The measured side: saves a profile, opens it, then times execute_query
// through the dispatcher up to the reply envelope. Prints seconds and the
// envelope's size.
int child_main(const std::string& file) {
  ostrafel::util::Runtime runtime;
  ostrafel::app::AppState state;
  ostrafel::app::CommandContext ctx{state, runtime};
  const auto call = [&](const std::string& cmd, const nlohmann::json& args) {
    std::promise<std::string> reply;
    auto fut = reply.get_future();
    const std::string message = nlohmann::json{{"cmd", cmd}, {"args", args}}.dump();
    ostrafel::app::handle_bridge_message(ctx, message, [&reply](ostrafel::app::CommandResult r) {
      reply.set_value(ostrafel::app::reply_envelope(std::move(r)));
    });
    return fut.get();
  };
  const auto saved = nlohmann::json::parse(call(
      "save_connection", {{"req",
                           {{"name", "bench"}, {"kind", "sqlite"}, {"host", ""}, {"database", ""},
                            {"username", ""}, {"password", ""}, {"filePath", file}}}}));
  const std::string id = saved.at("value").at("id");
  if (nlohmann::json::parse(call("open_connection", {{"id", id}})).at("ok") != true) return 3;

  // Timed: the command up to its result, then the reply envelope the
  // bridge sends on.
  std::promise<ostrafel::app::CommandResult> result;
  auto fut = result.get_future();
  const std::string message = nlohmann::json{{"cmd", "execute_query"}, {"args", {{"id", id}, {"sql", kQuery}}}}.dump();
  const auto start = Clock::now();
  ostrafel::app::handle_bridge_message(ctx, message,
                                       [&result](ostrafel::app::CommandResult r) { result.set_value(std::move(r)); });
  ostrafel::app::CommandResult answered = fut.get();
  const auto answered_at = Clock::now();
  const std::string envelope = ostrafel::app::reply_envelope(std::move(answered));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double command_seconds = std::chrono::duration<double>(answered_at - start).count();
  if (envelope.rfind("{\"ok\":true", 0) != 0) {
    std::fprintf(stderr, "%.200s\n", envelope.c_str());
    return 4;
  }
  std::printf("%.6f %zu %.6f\n", seconds, envelope.size(), command_seconds);
  std::fflush(stdout);
  std::_Exit(0);  // as the program does: open connections end with the process
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child_main(argv[2]);
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string shell = argc > 2 ? argv[2] : "sqlite3";

  const fs::path dir = fs::temp_directory_path() / ("ostrafel-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "items.db").string();
  make_database(file, rows);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrafel-bench-bus", 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string report = (dir / "child.txt").string();

  run_child({shell, "-json", file, kQuery});  // warm the file cache
  ChildResult peer{1e9, 1e9, 0}, ours{1e9, 1e9, 0};
  double our_query_seconds = 1e9, our_command_seconds = 1e9;
  std::size_t reply_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    const ChildResult p = run_child({shell, "-json", file, kQuery});
    peer.seconds = std::min(peer.seconds, p.seconds);
    peer.cpu_seconds = std::min(peer.cpu_seconds, p.cpu_seconds);
    peer.peak_kib = std::max(peer.peak_kib, p.peak_kib);
    fs::remove_all(dir / "config");
    const ChildResult o = run_child({self, "--child", file}, report);
    ours.peak_kib = std::max(ours.peak_kib, o.peak_kib);
    ours.seconds = std::min(ours.seconds, o.seconds);
    ours.cpu_seconds = std::min(ours.cpu_seconds, o.cpu_seconds);
    double q = 1e9, c = 1e9;
    if (FILE* f = std::fopen(report.c_str(), "r")) {
      if (std::fscanf(f, "%lf %zu %lf", &q, &reply_bytes, &c) != 3) q = c = 1e9;
      std::fclose(f);
    }
    our_query_seconds = std::min(our_query_seconds, q);
    our_command_seconds = std::min(our_command_seconds, c);
  }
  const double reply_mib = static_cast<double>(reply_bytes) / (1024.0 * 1024.0);
  const double peak_mib = static_cast<double>(ours.peak_kib) / 1024.0;
  std::printf("rows: %ld x 5 columns, reply %.1f MiB\n", rows, reply_mib);
  std::printf("sqlite3 -json:            %.3f s (cpu %.3f s), peak %.1f MiB\n", peer.seconds, peer.cpu_seconds,
              peer.peak_kib / 1024.0);
  std::printf("execute_query:            %.3f s to the reply envelope (%.3f s to the command's result; "
              "whole process %.3f s, cpu %.3f s), peak %.1f MiB\n",
              our_query_seconds, our_command_seconds, ours.seconds, ours.cpu_seconds, peak_mib);
  std::printf("time ratio (ours/sqlite3): %.2f (whole process %.2f, cpu %.2f); target <= 1\n",
              our_query_seconds / peer.seconds, ours.seconds / peer.seconds, ours.cpu_seconds / peer.cpu_seconds);
  std::printf("peak memory / reply size:  %.2f; target < 3\n", peak_mib / reply_mib);
  fs::remove_all(dir);
  return 0;
}
