// Benchmark: execute_query of a SELECT of N rows x 5 columns (default one
// million) on a SQLite file, through the dispatcher up to the reply envelope
// the page receives, against `sqlite3 -json` on the same query and file in
// the same run. Each side runs in a process of its own, so that its peak
// resident memory is its own. Prints wall times (best of three), peak memory
// and the ratios: ours / sqlite3 for time, and our peak memory / reply size.
//
//   bench_sqlite_query [rows] [sqlite3 program]

#include "bench/common/dispatcher_side.hpp"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using ostrafel::bench::run_child;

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

// The measured side: saves a profile, opens it, then times execute_query
// through the dispatcher up to the reply envelope. Prints seconds and the
// envelope's size.
int child_main(const std::string& file) {
  ostrafel::bench::DispatcherSide side;
  const auto saved = nlohmann::json::parse(side.call(
      "save_connection", {{"req",
                           {{"name", "bench"}, {"kind", "sqlite"}, {"host", ""}, {"database", ""},
                            {"username", ""}, {"password", ""}, {"filePath", file}}}}));
  const std::string id = saved.at("value").at("id");
  if (nlohmann::json::parse(side.call("open_connection", {{"id", id}})).at("ok") != true) return 3;
  side.time_query_and_exit(id, kQuery);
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
  const auto r = ostrafel::bench::run_rounds(
      kRounds, report, [&] { return run_child({shell, "-json", file, kQuery}); },
      [&] {
        fs::remove_all(dir / "config");
        return run_child({self, "--child", file}, "/dev/null", report);
      });
  const auto& [peer, ours, our_query_seconds, our_command_seconds, reply_bytes] = r;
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
