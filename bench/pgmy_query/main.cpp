// Benchmark: execute_query of a SELECT of N rows x 5 columns (integer, text,
// timestamp, numeric, boolean; default one million rows) on the PostgreSQL or
// MariaDB server of scripts/test-env, through the dispatcher up to the reply
// envelope the page receives, against the command-line client on the same
// server and query in the same run (`psql -At -c`, `mariadb -N -B -e`). Each
// side runs in a process of its own, so that its peak resident memory is its
// own. Prints wall times (best of the rounds), peak memory and the ratios:
// ours / client for time, our peak memory / reply size.
//
//   bench_pgmy_query postgres|mysql [rows]

#include "src/app/dispatch.hpp"
#include "src/platform/credential_store.hpp"

#include <nlohmann/json.hpp>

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

constexpr const char* kQuery = "SELECT id, name, at, price, flag FROM bench_items ORDER BY id";
constexpr int kRounds = 3;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "%s is not set: run under scripts/test-env\n", name);
    std::exit(2);
  }
  return v;
}

struct Server {
  std::string kind, host, port, user, password, database;
};

Server server_of(const std::string& kind) {
  if (kind == "postgres") return {kind, env("PGHOST"), env("PGPORT"), env("PGUSER"), env("PGPASSWORD"), "postgres"};
  return {kind, env("MYSQL_HOST"), env("MYSQL_TCP_PORT"), env("MYSQL_USER"), env("MYSQL_PWD"), env("MYSQL_DB")};
}

std::vector<std::string> client_command(const Server& s, const std::string& sql) {
  if (s.kind == "postgres") {
    return {"psql", "-X", "-At", "-h", s.host, "-p", s.port, "-U", s.user, "-d", s.database, "-c", sql};
  }
  return {"mariadb", "--no-defaults", "-h", s.host, "-P", s.port, "-u", s.user, "-D", s.database, "-N", "-B", "-e", sql};
}

struct ChildResult {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
};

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

void make_table(const Server& s, long rows) {
  const std::string n = std::to_string(rows);
  std::vector<std::string> statements;
  if (s.kind == "postgres") {
    statements = {"DROP TABLE IF EXISTS bench_items",
                  "CREATE TABLE bench_items AS SELECT i AS id, 'item ' || i AS name, "
                  "timestamp '2024-01-01 00:00:00' + i * interval '1.5 second' AS at, "
                  "(i * 0.25)::numeric(14,2) AS price, i % 2 = 0 AS flag FROM generate_series(1, " + n + ") i"};
  } else {
    statements = {"DROP TABLE IF EXISTS bench_items",
                  "CREATE TABLE bench_items (id INT PRIMARY KEY, name VARCHAR(40), at DATETIME(3), "
                  "price DECIMAL(14,2), flag BOOLEAN) ENGINE=InnoDB",
                  "INSERT INTO bench_items SELECT seq, CONCAT('item ', seq), "
                  "TIMESTAMPADD(MICROSECOND, seq * 1500000, '2024-01-01 00:00:00'), seq * 0.25, seq % 2 = 0 "
                  "FROM seq_1_to_" + n};
  }
  for (const auto& sql : statements) run_child(client_command(s, sql));
}

int child_main(const Server& s) {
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
                           {{"name", "bench"}, {"kind", s.kind}, {"host", s.host}, {"port", std::stoi(s.port)},
                            {"database", s.database}, {"username", s.user}, {"password", s.password}}}}));
  if (saved.at("ok") != true) {
    std::fprintf(stderr, "save failed: %s\n", saved.dump().c_str());
    return 3;
  }
  const std::string id = saved.at("value").at("id");
  const auto opened = nlohmann::json::parse(call("open_connection", {{"id", id}}));
  ostrafel::platform::keychain_delete(ostrafel::platform::kCredentialService, ostrafel::platform::password_account(id));
  if (opened.at("ok") != true) {
    std::fprintf(stderr, "open failed: %s\n", opened.dump().c_str());
    return 3;
  }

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
    std::fprintf(stderr, "%.300s\n", envelope.c_str());
    return 4;
  }
  std::printf("%.6f %zu %.6f\n", seconds, envelope.size(), command_seconds);
  std::fflush(stdout);
  std::_Exit(0);  // as the program does: open connections end with the process
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") return child_main(server_of(argv[2]));
  const std::string kind = argc > 1 ? argv[1] : "postgres";
  if (kind != "postgres" && kind != "mysql") {
    std::fprintf(stderr, "usage: %s postgres|mysql [rows]\n", argv[0]);
    return 2;
  }
  const long rows = argc > 2 ? std::atol(argv[2]) : 1000000;
  const Server s = server_of(kind);
  make_table(s, rows);

  const fs::path dir = fs::temp_directory_path() / ("ostrafel-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string report = (dir / "child.txt").string();
  const char* peer_name = kind == "postgres" ? "psql -At -c" : "mariadb -N -B -e";

  run_child(client_command(s, kQuery));  // warm the server's cache
  ChildResult peer{1e9, 1e9, 0}, ours{1e9, 1e9, 0};
  double our_query_seconds = 1e9, our_command_seconds = 1e9;
  std::size_t reply_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    const ChildResult p = run_child(client_command(s, kQuery));
    peer.seconds = std::min(peer.seconds, p.seconds);
    peer.cpu_seconds = std::min(peer.cpu_seconds, p.cpu_seconds);
    peer.peak_kib = std::max(peer.peak_kib, p.peak_kib);
    fs::remove_all(dir / "config");
    const ChildResult o = run_child({self, "--child", kind}, report);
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
  run_child(client_command(s, "DROP TABLE bench_items"));
  const double reply_mib = static_cast<double>(reply_bytes) / (1024.0 * 1024.0);
  const double peak_mib = static_cast<double>(ours.peak_kib) / 1024.0;
  std::printf("%s: %ld rows x 5 columns, reply %.1f MiB\n", kind.c_str(), rows, reply_mib);
  std::printf("%-18s %.3f s (cpu %.3f s), peak %.1f MiB\n", peer_name, peer.seconds, peer.cpu_seconds,
              peer.peak_kib / 1024.0);
  std::printf("execute_query:     %.3f s to the reply envelope (%.3f s to the command's result; whole process "
              "%.3f s, cpu %.3f s), peak %.1f MiB\n",
              our_query_seconds, our_command_seconds, ours.seconds, ours.cpu_seconds, peak_mib);
  std::printf("time ratio (ours/client): %.2f (whole process %.2f); target <= 1.25\n", our_query_seconds / peer.seconds,
              ours.seconds / peer.seconds);
  std::printf("peak memory / reply size: %.2f; target < 3\n", peak_mib / reply_mib);
  fs::remove_all(dir);
  return 0;
}
