// Benchmark: execute_query of "SELECT * FROM replay", N rows x 5 columns
// (default one million), which the SQL Server stand-in answers from its
// replay mode (one pre-built response written from memory), against FreeTDS
// tsql and a tedious script reading the same replay in the same run. Each
// side runs in a process of its own, so its wall time (connect, login,
// query, result), CPU time and peak resident memory are its own; best of
// three rounds. Two modes: TLS for the login only (the result travels in
// the clear, so the clients' own work decides), and TLS for the whole
// session (where the stand-in's encryption in Python sets a floor that all
// three share).
//
//   bench_sqlserver_query [rows]
//
// Our side is the run of execute_query below the command: run_sql_with_retry
// on a registered session, GO splitting, result collection into the reply
// JSON. The command's profile lookup and keyring read are left out.

#include "bench/common/child_process.hpp"
#include "src/db/connect_db.hpp"
#include "src/db/registry.hpp"
#include "src/db/retry.hpp"
#include "src/util/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ostrafel::bench::ChildResult;
using ostrafel::bench::Clock;
using ostrafel::bench::keep_best;
using nlohmann::json;

namespace {

constexpr const char* kQuery = "SELECT * FROM replay";
constexpr int kRounds = 3;

// ---- the stand-in ----------------------------------------------------------

struct StandIn {
  pid_t pid = -1;
  int stdin_fd = -1;
  int control = -1;
  std::uint16_t port = 0;
  std::string ca;
  std::string pending;

  std::string line(int fd) {
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        std::string l = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return l;
      }
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        std::fprintf(stderr, "stand-in went away\n");
        std::exit(2);
      }
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  void start() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(2);
    const std::string server = std::string(OSTRAFEL_SOURCE_DIR) + "/tests/tds_server/server.py";
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execlp("python3", "python3", server.c_str(), "--port", "0", "--exit-on-stdin-close", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd = in[1];
    const json hello = json::parse(line(out[0]));
    ::close(out[0]);
    pending.clear();
    port = hello.at("port").get<std::uint16_t>();
    ca = hello.at("ca").get<std::string>();
    control = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(hello.at("control").get<std::uint16_t>());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(control, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(2);
  }

  json call(const json& request) {
    const std::string text = request.dump() + "\n";
    if (::write(control, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(2);
    json answer = json::parse(line(control));
    if (!answer.value("ok", false)) {
      std::fprintf(stderr, "stand-in: %s\n", answer.dump().c_str());
      std::exit(2);
    }
    return answer;
  }

  void stop() {
    ::close(control);
    ::close(stdin_fd);
    ::waitpid(pid, nullptr, 0);
  }
};

json replay_scenario(long rows) {
  return {{"login", {{"accept", {{"user", "sa"}, {"password", "pw"}}}}},
          {"replay",
           {{"sql", kQuery},
            {"rows", rows},
            {"counter", 0},
            {"columns",
             {{{"name", "id"}, {"type", "int"}},
              {{"name", "name"}, {"type", "nvarchar(40)"}},
              {{"name", "price"}, {"type", "float"}},
              {{"name", "qty"}, {"type", "int"}},
              {{"name", "note"}, {"type", "varchar(40)"}}}},
            {"row", {0, "item name ünï", 12.25, 7, "a plain note"}}}}};
}

// ---- running the three sides -----------------------------------------------

double cpu_of(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The measuring helper (`--measure FILE cmd...`): a small process that forks
// the command and reports its peak memory and CPU time into FILE. A process
// started straight from this (large) one would inherit its peak memory.
int measure_main(int argc, char** argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[3], argv + 3);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (FILE* f = std::fopen(argv[2], "w")) {
    std::fprintf(f, "%ld %.6f\n", usage.ru_maxrss, cpu_of(usage));
    std::fclose(f);
  }
  static_cast<void>(argc);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string g_self;
std::string g_measure_file;

// Runs the command under the measuring helper: the wall time as seen from
// here, its peak memory and CPU time as the helper saw them.
ChildResult run_measured(std::vector<std::string> command, const std::string& in_file, const std::string& out_file) {
  std::vector<std::string> argv = {g_self, "--measure", g_measure_file};
  argv.insert(argv.end(), command.begin(), command.end());
  ChildResult r = ostrafel::bench::run_child(std::move(argv), in_file, out_file);
  r.peak_kib = 0;
  if (FILE* f = std::fopen(g_measure_file.c_str(), "r")) {
    if (std::fscanf(f, "%ld %lf", &r.peak_kib, &r.cpu_seconds) != 2) r.peak_kib = 0;
    std::fclose(f);
  }
  return r;
}

std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Our side: connect (TLS), register the session, run the query through
// run_sql_with_retry into the reply JSON. Prints the query's own seconds, the
// reply size and its row count.
int child_main(std::uint16_t port, bool whole_session_tls) {
  namespace db = ostrafel::db;
  ostrafel::util::Runtime runtime(2, 2);
  auto registry = db::new_connection_registry();
  db::DbContext ctx{runtime.blocking_pool(), *db::steady_clock()};
  ostrafel::store::ConnectionInfo profile;
  profile.id = "bench";
  profile.kind = ostrafel::store::DbKind::SqlServer;
  profile.host = "localhost";
  profile.port = port;
  profile.username = "sa";
  profile.encrypt = whole_session_tls;  // off: TLS for the login only

  auto connect = db::connect_with_credential(profile, db::Credential{"pw", ""}, std::nullopt, ctx);
  auto connected = asio::co_spawn(runtime.executor(), std::move(connect), asio::use_future).get();
  if (!connected) {
    std::fprintf(stderr, "%s\n", connected.error().c_str());
    return 3;
  }
  registry->store_connection(profile.id, std::move(*connected));
  registry->mark_sqlserver_verified(profile.id);

  const auto start = Clock::now();
  auto query = db::run_sql_with_retry(profile, kQuery, registry, ctx);
  auto outcome = asio::co_spawn(runtime.executor(), std::move(query), asio::use_future).get();
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().c_str());
    return 4;
  }
  const std::string reply = std::move(outcome->results).take_response_json(outcome->error);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::size_t rows = 0;
  for (std::size_t at = reply.find("],["); at != std::string::npos; at = reply.find("],[", at + 3)) ++rows;
  std::printf("%.6f %zu %zu\n", seconds, reply.size(), rows + 1);
  std::fflush(stdout);
  std::_Exit(0);  // as the program does: open sessions end with the process
}

struct Sides {
  ChildResult ours, tsql, tedious;
  double query_seconds = 1e9;
  std::size_t reply_bytes = 0;
};

// One mode: a checked run of each side, then the timed rounds.
Sides run_mode(const StandIn& standin, long rows, bool whole_session_tls, const fs::path& dir) {
  const std::string modules = std::string(OSTRAFEL_SOURCE_DIR) + "/tests/tds_server/node_modules";
  const std::string conf = (dir / "freetds.conf").string();
  std::ofstream(conf) << "[global]\n\ttds version = 7.4\n[standin]\n\thost = localhost\n\tport = " << standin.port
                      << "\n\ttds version = 7.4\n\tencryption = " << (whole_session_tls ? "require" : "request")
                      << "\n\tca file = " << standin.ca << "\n\tcheck certificate hostname = yes\n";
  const std::string sql_file = (dir / "query.sql").string();
  std::ofstream(sql_file) << kQuery << "\ngo\n";
  ::setenv("FREETDSCONF", conf.c_str(), 1);

  const std::string out = (dir / "out.txt").string();
  const std::vector<std::string> ours_cmd = {g_self, "--child", std::to_string(standin.port),
                                             whole_session_tls ? "full" : "login"};
  const std::vector<std::string> tsql_cmd = {"tsql", "-S", "standin", "-U", "sa", "-P", "pw", "-o", "q"};
  const std::vector<std::string> tedious_cmd = {"node", OSTRAFEL_SOURCE_DIR "/bench/sqlserver_query/tedious_read.js",
                                                modules, std::to_string(standin.port), standin.ca, "sa", "pw",
                                                kQuery, whole_session_tls ? "full" : "login"};
  Sides s;
  run_measured(ours_cmd, "/dev/null", out);
  double q = 0;
  std::size_t our_rows = 0;
  if (std::sscanf(slurp(out).c_str(), "%lf %zu %zu", &q, &s.reply_bytes, &our_rows) != 3 ||
      our_rows != static_cast<std::size_t>(rows)) {
    std::fprintf(stderr, "our side read %zu rows\n", our_rows);
    std::exit(3);
  }
  run_measured(tsql_cmd, sql_file, out);
  const std::string tsql_text = slurp(out);
  if (std::count(tsql_text.begin(), tsql_text.end(), '\n') != rows + 1) {  // a header line, then the rows
    std::fprintf(stderr, "tsql did not read %ld rows\n", rows);
    std::exit(3);
  }
  run_measured(tedious_cmd, "/dev/null", out);
  if (std::atol(slurp(out).c_str()) != rows) {
    std::fprintf(stderr, "tedious did not read %ld rows\n", rows);
    std::exit(3);
  }
  for (int round = 0; round < kRounds; ++round) {
    keep_best(s.ours, run_measured(ours_cmd, "/dev/null", out));
    if (std::sscanf(slurp(out).c_str(), "%lf", &q) == 1) s.query_seconds = std::min(s.query_seconds, q);
    keep_best(s.tsql, run_measured(tsql_cmd, sql_file, "/dev/null"));
    keep_best(s.tedious, run_measured(tedious_cmd, "/dev/null", "/dev/null"));
  }
  return s;
}

void report(const char* mode, const Sides& s) {
  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("%s:\n", mode);
  std::printf("  execute_query (ours): %.3f s (CPU %.3f s; query to reply JSON %.3f s), peak %.1f MiB\n",
              s.ours.seconds, s.ours.cpu_seconds, s.query_seconds, mib(s.ours.peak_kib));
  std::printf("  tsql:                 %.3f s (CPU %.3f s), peak %.1f MiB\n", s.tsql.seconds, s.tsql.cpu_seconds,
              mib(s.tsql.peak_kib));
  std::printf("  tedious:              %.3f s (CPU %.3f s), peak %.1f MiB\n", s.tedious.seconds,
              s.tedious.cpu_seconds, mib(s.tedious.peak_kib));
  std::printf("  wall ratio ours/tsql %.2f (target < 1), ours/tedious %.2f (target <= 0.20)\n",
              s.ours.seconds / s.tsql.seconds, s.ours.seconds / s.tedious.seconds);
  std::printf("  CPU ratio  ours/tsql %.2f, ours/tedious %.2f\n", s.ours.cpu_seconds / s.tsql.cpu_seconds,
              s.ours.cpu_seconds / s.tedious.cpu_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--measure") return measure_main(argc, argv);
  if (argc == 4 && std::string(argv[1]) == "--child") {
    return child_main(static_cast<std::uint16_t>(std::atoi(argv[2])), std::string(argv[3]) == "full");
  }
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (!fs::exists(std::string(OSTRAFEL_SOURCE_DIR) + "/tests/tds_server/node_modules/tedious")) {
    std::fprintf(stderr, "tedious is missing: run `npm ci` in tests/tds_server\n");
    return 2;
  }
  StandIn standin;
  standin.start();
  std::printf("building the replay of %ld rows...\n", rows);
  std::fflush(stdout);
  standin.call({{"op", "scenario"}, {"scenario", replay_scenario(rows)}});

  const fs::path dir = fs::temp_directory_path() / ("ostrafel-bench-mssql-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  g_self = fs::read_symlink("/proc/self/exe").string();
  g_measure_file = (dir / "measure.txt").string();
  ::setenv("SSL_CERT_FILE", standin.ca.c_str(), 1);

  const Sides login_only = run_mode(standin, rows, false, dir);
  const Sides full = run_mode(standin, rows, true, dir);
  standin.stop();
  fs::remove_all(dir);

  std::printf("rows: %ld x 5 columns (int, nvarchar, float, int, varchar), reply %.1f MiB\n", rows,
              static_cast<double>(login_only.reply_bytes) / (1024.0 * 1024.0));
  report("TLS for the login only", login_only);
  report("TLS for the whole session", full);
  return 0;
}
