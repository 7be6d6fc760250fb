// Benchmark: execute_query of a SELECT of N rows x 5 columns (integer, text,
// timestamp, numeric, boolean; default one million rows) on the PostgreSQL or
// MariaDB server of scripts/test-env, through the dispatcher up to the reply
// envelope the page receives, against the command-line client on the same
// server and query in the same run (`psql -At -c`, `mariadb -N -B -e`). Each
// side runs in a process of its own, so that its peak resident memory is its
// own. Prints wall times (best of the rounds), peak memory and the ratios:
// ours / client for time, our peak memory / reply size.
//
// For PostgreSQL it also measures a floor: the same query on a connection
// with the program's start-up settings, its rows fetched one by one in the
// binary format (as the program fetches them) and thrown away. What libpq
// itself costs is then seen apart from what the program adds to it.
//
// Holding the reply has a cost the floor does not pay: its pages are fresh
// memory, which the system faults in and zeroes. That cost alone is measured
// too, as fresh memory of the reply's size written once in a process of its
// own, and the CPU ratio is also given without it.
//
// Both processes also pay for starting, connecting and logging in, ours more
// (the run time's threads, the store, the keyring, the pool's first
// connection). The same two processes on the query's first row alone show
// that part, and the CPU ratio of the other rows is given apart from it.
//
//   bench_pgmy_query postgres|mysql [rows]

#include "bench/common/dispatcher_side.hpp"
#include "src/platform/credential_store.hpp"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ostrafel::bench::run_child;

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

int child_main(const Server& s, const std::string& sql) {
  ostrafel::bench::DispatcherSide side;
  const auto saved = nlohmann::json::parse(side.call(
      "save_connection", {{"req",
                           {{"name", "bench"}, {"kind", s.kind}, {"host", s.host}, {"port", std::stoi(s.port)},
                            {"database", s.database}, {"username", s.user}, {"password", s.password}}}}));
  if (saved.at("ok") != true) {
    std::fprintf(stderr, "save failed: %s\n", saved.dump().c_str());
    return 3;
  }
  const std::string id = saved.at("value").at("id");
  const auto opened = nlohmann::json::parse(side.call("open_connection", {{"id", id}}));
  ostrafel::platform::keychain_delete(ostrafel::platform::kCredentialService, ostrafel::platform::password_account(id));
  if (opened.at("ok") != true) {
    std::fprintf(stderr, "open failed: %s\n", opened.dump().c_str());
    return 3;
  }
  side.time_query_and_exit(id, sql);
}

// The floor: libpq alone, in single-row mode, nothing kept.
int floor_main(const Server& s, const std::string& sql) {
  const char* keys[] = {"host", "port", "user", "password", "dbname", "options", "sslmode", nullptr};
  const char* values[] = {s.host.c_str(),
                          s.port.c_str(),
                          s.user.c_str(),
                          s.password.c_str(),
                          s.database.c_str(),
                          "-c DateStyle=ISO,\\ MDY -c TimeZone=UTC -c extra_float_digits=2",
                          "disable",
                          nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    std::fprintf(stderr, "floor connect failed: %s\n", PQerrorMessage(conn));
    return 3;
  }
  if (!PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) || !PQsetSingleRowMode(conn)) {
    std::fprintf(stderr, "floor query failed: %s\n", PQerrorMessage(conn));
    return 3;
  }
  long rows = 0;
  bool failed = false;
  while (PGresult* r = PQgetResult(conn)) {
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_SINGLE_TUPLE) ++rows;
    if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) failed = true;
    PQclear(r);
  }
  PQfinish(conn);
  if (failed || rows == 0) {
    std::fprintf(stderr, "floor query returned no rows\n");
    return 3;
  }
  return 0;
}

// Fresh memory of the reply's size, reserved as the result writer reserves
// it and written once: what holding the reply costs in page faults and page
// zeroing alone, which the floor (keeping nothing) does not pay.
int touch_main(std::size_t bytes) {
  std::string held;
  held.reserve(std::max<std::size_t>(std::size_t{1} << 30, bytes));
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(held.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + held.capacity()) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  held.resize(bytes, ' ');
  return bytes == 0 || held[bytes / 2] == ' ' ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  // The children take the query as a third argument; the bench's own query without it.
  const std::string child_sql = argc >= 4 ? argv[3] : kQuery;
  if (argc >= 3 && std::string(argv[1]) == "--child") return child_main(server_of(argv[2]), child_sql);
  if (argc >= 3 && std::string(argv[1]) == "--floor") return floor_main(server_of(argv[2]), child_sql);
  if (argc >= 3 && std::string(argv[1]) == "--touch") return touch_main(std::stoull(argv[2]));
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
  const bool with_floor = kind == "postgres";
  ostrafel::bench::ChildResult floor;
  const auto r = ostrafel::bench::run_rounds(
      kRounds, report,
      [&] {
        // The floor runs in the same rounds, so that it sees the same load.
        if (with_floor) ostrafel::bench::keep_best(floor, run_child({self, "--floor", kind}));
        return run_child(client_command(s, kQuery));
      },
      [&] {
        fs::remove_all(dir / "config");
        return run_child({self, "--child", kind}, "/dev/null", report);
      });
  const auto& [peer, ours, our_query_seconds, our_command_seconds, reply_bytes] = r;
  // The same processes on the query's first row alone: what starting,
  // connecting and logging in cost each side, apart from the rows.
  ostrafel::bench::ChildResult ours_start, floor_start;
  if (with_floor) {
    const std::string first_row = std::string(kQuery) + " LIMIT 1";
    for (int round = 0; round < kRounds; ++round) {
      ostrafel::bench::keep_best(floor_start, run_child({self, "--floor", kind, first_row}));
      fs::remove_all(dir / "config");
      ostrafel::bench::keep_best(ours_start, run_child({self, "--child", kind, first_row}));
    }
  }
  run_child(client_command(s, "DROP TABLE bench_items"));
  // Beside it, the same process writing nothing: its start is not part of
  // what holding the reply costs.
  ostrafel::bench::ChildResult touch, idle;
  if (with_floor) {
    for (int round = 0; round < kRounds; ++round) {
      ostrafel::bench::keep_best(touch, run_child({self, "--touch", std::to_string(reply_bytes)}));
      ostrafel::bench::keep_best(idle, run_child({self, "--touch", "0"}));
    }
  }
  const double holding_cpu = std::max(0.0, touch.cpu_seconds - idle.cpu_seconds);
  const double reply_mib = static_cast<double>(reply_bytes) / (1024.0 * 1024.0);
  const double peak_mib = static_cast<double>(ours.peak_kib) / 1024.0;
  std::printf("%s: %ld rows x 5 columns, reply %.1f MiB\n", kind.c_str(), rows, reply_mib);
  std::printf("%-18s %.3f s (cpu %.3f s), peak %.1f MiB\n", peer_name, peer.seconds, peer.cpu_seconds,
              peer.peak_kib / 1024.0);
  std::printf("execute_query:     %.3f s to the reply envelope (%.3f s to the command's result; whole process "
              "%.3f s, cpu %.3f s), peak %.1f MiB\n",
              our_query_seconds, our_command_seconds, ours.seconds, ours.cpu_seconds, peak_mib);
  if (with_floor) {
    std::printf("%-18s %.3f s (cpu %.3f s), peak %.1f MiB\n", "libpq floor", floor.seconds, floor.cpu_seconds,
                floor.peak_kib / 1024.0);
  }
  // PostgreSQL is held to its own client's time; MariaDB keeps its margin.
  std::printf("time ratio (ours/client): %.2f (whole process %.2f); target <= %s\n", our_query_seconds / peer.seconds,
              ours.seconds / peer.seconds, with_floor ? "1.0" : "1.25");
  if (with_floor) {
    std::printf("cpu ratio (ours/floor): %.2f; target <= 1.2 (floor/client cpu %.2f)\n",
                ours.cpu_seconds / floor.cpu_seconds, floor.cpu_seconds / peer.cpu_seconds);
    std::printf("fresh memory of the reply's size, written once: cpu %.3f s; ours without it / floor: %.2f\n",
                holding_cpu, (ours.cpu_seconds - holding_cpu) / floor.cpu_seconds);
    std::printf("the first row alone (start, connect, log in): cpu ours %.3f s, floor %.3f s; "
                "the other rows' cpu ours/floor: %.2f\n",
                ours_start.cpu_seconds, floor_start.cpu_seconds,
                (ours.cpu_seconds - ours_start.cpu_seconds) / (floor.cpu_seconds - floor_start.cpu_seconds));
  }
  std::printf("peak memory / reply size: %.2f; target < %s\n", peak_mib / reply_mib, with_floor ? "1.5" : "3");
  fs::remove_all(dir);
  return 0;
}
