#pragma once
// Shared by the PostgreSQL and MySQL integration tests: the test servers'
// settings from the environment, a result sink that keeps what a run
// streamed as JSON, and a session recorder that keeps the recorded ids.

#include "src/db/pooled_run.hpp"
#include "src/db/postgres/run.hpp"
#include "src/util/cancellation_token.hpp"
#include "src/util/runtime.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/run_sync.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/wait_until.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <cstdlib>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrafel::testing {

// The value of an environment variable the test servers set. Fails the
// test when the environment is supposed to be there (OSTRAFEL_TEST_ENV) but
// the variable is missing, skips it otherwise.
inline std::optional<std::string> server_env(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v) return std::string(v);
  return std::nullopt;
}

#define OSTRAFEL_REQUIRE_ENV(var, name)                                                   \
  std::string var;                                                                        \
  if (auto value_ = ::ostrafel::testing::server_env(name)) {                              \
    var = *value_;                                                                        \
  } else if (std::getenv("OSTRAFEL_TEST_ENV")) {                                          \
    FAIL() << name << " is not set although OSTRAFEL_TEST_ENV is";                        \
  } else {                                                                                \
    GTEST_SKIP() << name << " not set; start scripts/test-env";                           \
  }

// A TCP port on loopback with nothing listening on it (bound, then let go).
inline std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A loopback listener that accepts TCP connections and never says a word: a
// connect to it waits for the server's first message. It counts the
// connections it has taken.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    taker_ = std::thread([this] {
      for (;;) {
        const int link = ::accept(fd_, nullptr, nullptr);
        if (link < 0) return;  // shut down
        std::lock_guard lock(mutex_);
        links_.push_back(link);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    taker_.join();
    ::close(fd_);
    for (const int link : links_) ::close(link);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::uint16_t port() const { return port_; }
  std::size_t taken() const {
    std::lock_guard lock(mutex_);
    return links_.size();
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<int> links_;
  std::thread taker_;
};

// The TLS servers of tests/integration/pooled/tls-server: a test CA, and
// PostgreSQL and MariaDB servers with a certificate it issued for
// "localhost", each stopped by its pid when this object goes.
class TlsServers {
 public:
  TlsServers() {
    std::string pattern = "/tmp/ostrafel-tls.XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    ::chmod(base_.c_str(), 0755);  // the postgres user must reach its folder
    script("certs " + base_ + "/certs");
  }
  ~TlsServers() {
    for (int pid : pids_) stop(pid);
    std::system(("rm -rf '" + base_ + "'").c_str());
  }
  TlsServers(const TlsServers&) = delete;
  TlsServers& operator=(const TlsServers&) = delete;

  std::string ca_file() const { return base_ + "/certs/ca.pem"; }
  // The data folder of a server that start() started.
  std::string data_folder(const std::string& kind) const { return base_ + "/" + kind + "/data"; }

  // Starts a server ("postgres" or "mariadb"); answers its port.
  std::uint16_t start(const std::string& kind) {
    const std::string out = script(kind + " " + base_ + "/" + kind + " " + base_ + "/certs/server.pem " + base_ +
                                   "/certs/server.key");
    unsigned port = 0;
    int pid = 0;
    if (std::sscanf(out.c_str(), "%u %d", &port, &pid) != 2) throw std::runtime_error("no server: " + out);
    pids_.push_back(pid);
    return static_cast<std::uint16_t>(port);
  }

 private:
  static std::string script(const std::string& args) {
    const std::string command = std::string(OSTRAFEL_SOURCE_DIR) + "/tests/integration/pooled/tls-server " + args;
    return command_output(command);
  }
  static void stop(int pid) {
    if (::kill(pid, SIGTERM) != 0) return;
    for (int i = 0; i < 300 && ::kill(pid, 0) == 0; ++i) ::usleep(20000);
  }

  std::string base_;
  std::vector<int> pids_;
};

// Keeps every result set as {"columns": [...], "rows": [[...]]}.
class JsonResultSets final : public db::ResultSetSink, public db::CellSink {
 public:
  void begin_result_set(std::span<const std::string_view> columns) override {
    nlohmann::json names = nlohmann::json::array();
    for (auto c : columns) names.push_back(std::string(c));
    sets.push_back({{"columns", names}, {"rows", nlohmann::json::array()}});
  }
  db::CellSink& begin_row(std::size_t) override {
    row_ = nlohmann::json::array();
    return *this;
  }
  void end_row() override { sets.back()["rows"].push_back(std::move(row_)); }
  void discard() override { sets = nlohmann::json::array(); }

  void null() override { row_.push_back(nullptr); }
  void boolean(bool v) override { row_.push_back(v); }
  void integer(std::int64_t v) override { row_.push_back(v); }
  void unsigned_integer(std::uint64_t v) override { row_.push_back(v); }
  // As the result writer writes them: JSON has no number for NaN and ±Infinity.
  void floating(double v) override {
    if (std::isnan(v)) {
      row_.push_back("NaN");
    } else if (std::isinf(v)) {
      row_.push_back(v > 0 ? "Infinity" : "-Infinity");
    } else {
      row_.push_back(v);
    }
  }
  void text(std::string_view v) override { row_.push_back(std::string(v)); }
  void json_text(std::string_view v) override { row_.push_back(std::string(v)); }

  // The one cell of a one-row, one-column answer.
  const nlohmann::json& only_cell() const { return sets.at(0).at("rows").at(0).at(0); }

  nlohmann::json sets = nlohmann::json::array();

 private:
  nlohmann::json row_;
};

class RecordedSessions final : public db::SessionRecorder {
 public:
  void record(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    current_ = id;
    all_.push_back(id);
  }
  void forget() override {
    std::lock_guard lock(mutex_);
    current_.reset();
  }
  asio::awaitable<bool> settle(std::chrono::milliseconds) override {
    forget();
    co_return true;
  }
  std::optional<std::uint64_t> current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  std::vector<std::uint64_t> all() const {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> current_;
  std::vector<std::uint64_t> all_;
};

// Names the instances of a suite typed over the kinds after each kind's
// server (its `server`: "PostgreSQL", "MariaDB").
struct ServerNames {
  template <typename Kind>
  static std::string GetName(int) {
    return Kind::server;
  }
};

// A pool on one of the test servers, opened by SetUp of the kind's fixture,
// and runs that answer the streamed result sets as JSON (or {"error": text,
// "connection_ok": b}).
template <typename Pool, auto OpenPool, auto RunText>
class PooledRunFixture : public ::testing::Test {
 protected:
  static constexpr auto run_text = RunText;

  void open_fixture_pool(db::PooledProfile profile, std::string password) {
    profile_ = std::move(profile);
    password_ = std::move(password);
    auto opened = open(profile_, password_);
    ASSERT_TRUE(opened) << opened.error();
    pool_ = *opened;
  }

  std::expected<Pool, std::string> open(const db::PooledProfile& profile, const std::string& password,
                                        db::PoolSettings settings = {}) {
    return run_sync(asio::make_strand(rt_.executor()), OpenPool(profile, password, std::move(settings)));
  }

  nlohmann::json run(const std::string& sql) { return run_on(pool_, sql); }

  nlohmann::json run_on(const Pool& pool, const std::string& sql) {
    JsonResultSets sets;
    RecordedSessions sessions;
    auto ran = run_sync(asio::make_strand(rt_.executor()), RunText(pool, sql, sets, sessions, db::PooledRunOptions{}));
    if (!ran) return {{"error", ran.error().message}, {"connection_ok", ran.error().connection_ok()}};
    return sets.sets;
  }

  // The run's result sets on the fixture's pool as the reply carries them
  // (the text of ResultWriter::take_list_json), or "error: " and the run's
  // error.
  std::string run_written(const std::string& sql) {
    db::ResultWriter out;
    db::WriterResultSink sink(out);
    RecordedSessions sessions;
    auto ran = run_sync(asio::make_strand(rt_.executor()), RunText(pool_, sql, sink, sessions, db::PooledRunOptions{}));
    if (!ran) return "error: " + ran.error().message;
    sink.finish();
    return std::move(out).take_list_json();
  }

  // The one cell of a one-row answer on the fixture's pool.
  nlohmann::json scalar(const std::string& sql) {
    auto result = run(sql);
    if (!result.is_array()) return result;
    return result.at(0).at("rows").at(0).at(0);
  }

  // Waits until the recorded session of a background run is inside its
  // sleep on the server. A session is recorded before its statement is sent:
  // a test that stops, cancels or kills the statement must not act before it
  // runs, or its act lands between two statements instead. Asked on a pool
  // of its own, so the fixture's pool keeps its counts.
  [[nodiscard]] bool wait_until_sleeping(std::uint64_t session) {
    if (!watcher_) {
      auto opened = open(profile_, password_);
      if (!opened) return false;
      watcher_ = std::move(*opened);
    }
    const std::string sql = sleeping_query(session);
    return wait_until([&] {
      const auto answer = run_on(*watcher_, sql);
      return answer.is_array() && answer.at(0).at("rows").at(0).at(0) == 1;
    });
  }

  // Waits until a background run has recorded its session and that session
  // sleeps on the server.
  [[nodiscard]] bool recorded_and_sleeping(const RecordedSessions& sessions) {
    return wait_until([&] { return sessions.current().has_value(); }) && wait_until_sleeping(*sessions.current());
  }

  // A one-row, one-cell count that is 1 while `session` sleeps.
  virtual std::string sleeping_query(std::uint64_t session) const = 0;

  // Starts a run in the background; its answer arrives in the future.
  std::future<nlohmann::json> start(const Pool& pool, std::string sql, RecordedSessions& sessions,
                                    db::PooledRunOptions options = {}) {
    auto promise = std::make_shared<std::promise<nlohmann::json>>();
    auto fut = promise->get_future();
    auto work = [](Pool p, std::string text, RecordedSessions* s, db::PooledRunOptions opts,
                   std::shared_ptr<std::promise<nlohmann::json>> done) -> asio::awaitable<void> {
      JsonResultSets sets;
      auto ran = co_await RunText(p, text, sets, *s, opts);
      done->set_value(ran ? sets.sets
                          : nlohmann::json{{"error", ran.error().message}, {"connection_ok", ran.error().connection_ok()}});
    };
    asio::co_spawn(asio::make_strand(rt_.executor()), work(pool, std::move(sql), &sessions, std::move(options), promise),
                   asio::detached);
    return fut;
  }

  // Starts a run on the fixture's pool that races `stop` in the background;
  // the future says whether the token won.
  std::future<bool> start_raced(std::string sql, RecordedSessions& sessions, util::CancellationToken stop) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto fut = promise->get_future();
    auto raced = [](Pool p, std::string text, RecordedSessions* s, util::CancellationToken token,
                    std::shared_ptr<std::promise<bool>> done) -> asio::awaitable<void> {
      using namespace asio::experimental::awaitable_operators;
      JsonResultSets sets;
      auto first = co_await (RunText(p, text, sets, *s, db::PooledRunOptions{}) || token.wait());
      done->set_value(first.index() == 1);
    };
    asio::co_spawn(asio::make_strand(rt_.executor()), raced(pool_, std::move(sql), &sessions, stop, promise),
                   asio::detached);
    return fut;
  }

  util::Runtime rt_{2, 2};
  db::PooledProfile profile_;
  std::string password_;
  Pool pool_;
  std::optional<Pool> watcher_;
};

}  // namespace ostrafel::testing
