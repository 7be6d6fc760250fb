/*
 * Runs a MySQL connection on asio coroutines over the client library's non-blocking calls. Each
 * such call is started, then finish() alternates between waiting for the socket and resuming the
 * library until nothing is left to wait for; its result lands in a member of the connection. The
 * connection does one operation at a time. in_statement_ and broken_ record whether the wire is at
 * a clean point, and reusable() and the destructor rely on them. An await given up half-way is run
 * to its end on a shut-down socket, and the connection cannot be used again.
 */
#include "src/db/mysql/connection.hpp"

#include "src/db/mysql/charsets.hpp"

#include "src/db/connect_probe.hpp"
#include "src/db/mysql/no_server_key.hpp"
#include "src/util/race.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <errmsg.h>
#include <fmt/format.h>
#include <openssl/x509.h>

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace ostrafel::db {

using namespace asio::experimental::awaitable_operators;

namespace {

// Lets one text hold several statements, each answered by its own result; execute_text loops over
// those answers.
constexpr unsigned long kClientFlags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
// The modes are appended to the server's own sql_mode instead of replacing it. State-change
// tracking makes the server raise the status flag that execute_text turns into state_changed_.
constexpr std::string_view kSessionSetup =
    "SET sql_mode=(SELECT CONCAT(@@sql_mode, ',PIPES_AS_CONCAT,NO_ENGINE_SUBSTITUTION')),time_zone='+00:00',"
    "session_track_state_change=ON,"
    "NAMES utf8mb4 COLLATE utf8mb4_unicode_ci;";
constexpr const char* kAllowedPasswordMethods = "mysql_native_password,caching_sha2_password,sha256_password";
// Without TLS and without a key file that holds no key (no_server_key.hpp),
// only the method that never sends the password itself.
constexpr const char* kNativePasswordMethod = "mysql_native_password";
// Looked for inside the library's error text in connect(), to tell a refused method that needs TLS
// from one that is not used at all.
constexpr std::array<std::string_view, 2> kMethodsSendingThePassword{"caching_sha2_password", "sha256_password"};
constexpr std::string_view kPasswordNeedsTls =
    "the server asks for the password itself over a connection without TLS: TLS or another authentication method is "
    "needed";
// A method that is not allowed (one that sends the password itself, such as
// the clear-text and "dialog" methods, or one this program never uses).
constexpr std::string_view kMethodNotUsedWithoutTls =
    "the server asked for a log-in method this program does not use over an unencrypted connection";
constexpr std::string_view kMethodNotUsed = "the server asked for a log-in method this program does not use";
// The client library runs each non-blocking call on a stack of its own; TLS
// handshakes and RSA password exchanges need more than its default.
constexpr std::size_t kClientStackBytes = 512 * 1024;
constexpr std::string_view kTlsFailurePrefix = "error occurred while attempting to establish a TLS connection: ";

// The client library numbers its own errors from 2000 to 2999 and from 5000 up; 1317 is therefore
// the server's and 2013 the library's. Zero would count as the server's too, so ask only after a
// failure.
bool is_server_error(unsigned code) { return code < 2000 || (code >= 3000 && code < 5000); }

bool is_connection_loss_error(unsigned code) {
  return code == CR_SERVER_LOST || code == CR_SERVER_GONE_ERROR || code == 2055 /* lost, extended */ ||
         code == CR_ERR_NET_READ || code == CR_ERR_NET_WRITE;
}

// The SQLSTATE is shown only when it says something: code 1064 with state 42000 gives "1064
// (42000): ...", while an empty state or "00000" gives "1064: ...".
std::string server_error_text(unsigned code, const char* sqlstate, const char* message) {
  if (sqlstate && *sqlstate && std::strcmp(sqlstate, "00000") != 0) {
    return fmt::format("error returned from database: {} ({}): {}", code, sqlstate, message);
  }
  return fmt::format("error returned from database: {}: {}", code, message);
}

// A variable set to the empty string counts as unset, and a null fallback becomes an empty string.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback ? fallback : "");
}

}  // namespace

// Finishes an operation that an abandoned await left in progress.
class MySqlConnection::Abandon {
 public:
  Abandon(MySqlConnection& c, Op op, const int& status) : conn_(c), op_(op), status_(status) {}
  ~Abandon() {
    // Reached when the waiting coroutine is destroyed or an exception leaves it before done() was
    // called.
    if (armed_) conn_.force_finish(op_, status_);
  }
  Abandon(const Abandon&) = delete;
  Abandon& operator=(const Abandon&) = delete;
  void done() { armed_ = false; }

 private:
  MySqlConnection& conn_;
  Op op_;
  // A reference to finish()'s own variable, so the destructor sees what the library waited for
  // last and not the status at the start.
  const int& status_;
  bool armed_ = true;
};

MySqlConnectSettings::~MySqlConnectSettings() {
  // Unlike a plain memset just before destruction, explicit_bzero is not dropped by the optimiser.
  if (!password.empty()) ::explicit_bzero(password.data(), password.size());
}

MySqlConnectSettings mysql_connect_settings(std::string host, std::uint16_t port, std::string user,
                                            std::string password, std::string database) {
  MySqlConnectSettings s;
  s.host = std::move(host);
  s.port = port;
  s.user = std::move(user);
  s.password = std::move(password);
  s.database = std::move(database);
  // OpenSSL's own environment variables for the certificate file and directory win over its
  // built-in defaults.
  s.ca_file = env_or(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  s.ca_path = env_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  return s;
}

// mysql_init returns null when memory runs out. The destructor does not run after this throw, so
// it never meets a null handle.
MySqlConnection::MySqlConnection(MYSQL* mysql) : mysql_(mysql) {
  if (!mysql_) throw std::bad_alloc();
}

MySqlConnection::~MySqlConnection() {
  // The watch has to let go of the descriptor while it is still open, because mysql_close closes
  // it.
  watch_.reset();
  if (in_statement_ || broken_) {
    // Nothing more is read from a connection left mid-statement: the client
    // library would otherwise read the rest of the result before closing.
    if (const auto fd = mysql_get_socket(mysql_); fd != MARIADB_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
  }
  // Results and statements refer to the connection handle, so they are freed before it.
  close_result();
  mysql_close(mysql_);
}

void MySqlConnection::close_result() {
  if (result_) {
    mysql_free_result(result_);
    result_ = nullptr;
  }
  if (stmt_) {
    mysql_stmt_close(stmt_);
    stmt_ = nullptr;
  }
}

// Waits for what the library asked for in its MYSQL_WAIT_ flags and returns those that came true,
// in the form resume() passes back. A wait for exceptional data is treated as a wait for
// readability.
asio::awaitable<int> MySqlConnection::wait_for(int status) {
  unsigned wanted = 0;
  if (status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT)) wanted |= platform::kSocketReadable;
  if (status & MYSQL_WAIT_WRITE) wanted |= platform::kSocketWritable;
  const auto fd = mysql_get_socket(mysql_);
  const auto ready_flags = [](unsigned ready) {
    int flags = 0;
    if (ready & platform::kSocketReadable) flags |= MYSQL_WAIT_READ;
    if (ready & platform::kSocketWritable) flags |= MYSQL_WAIT_WRITE;
    return flags;
  };
  // The library sets the length of this timeout itself, and it must be told when the time has
  // passed, or it could not end the operation.
  if (status & MYSQL_WAIT_TIMEOUT) {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql_)));
    // Nothing to watch, or no socket yet: only the time can end the wait.
    if (wanted == 0 || fd == MARIADB_INVALID_SOCKET) {
      co_await timer.async_wait(asio::use_awaitable);
      co_return MYSQL_WAIT_TIMEOUT;
    }
    // The first of the two to finish cancels the other.
    auto which = co_await (platform::wait_foreign_socket(fd, wanted) || timer.async_wait(asio::use_awaitable));
    if (util::second_won(which)) co_return MYSQL_WAIT_TIMEOUT;
    co_return ready_flags(std::get<0>(which));
  }
  // The lasting watch exists only once connect() has attached it; the waits during log-in use
  // one-time waits on the socket.
  if (watch_) co_return ready_flags(co_await watch_->wait(wanted));
  co_return ready_flags(co_await platform::wait_foreign_socket(fd, wanted));
}

// Gives the library the readiness it waited for. Zero means the operation has ended and its result
// is stored; any other value is the next set of flags to wait for. The results are members, not
// locals of the caller, because force_finish may still write them while the awaiting coroutine is
// being torn down.
int MySqlConnection::resume(Op op, int ready) {
  switch (op) {
    case Op::connect: return mysql_real_connect_cont(&connect_result_, mysql_, ready);
    case Op::real_query: return mysql_real_query_cont(&int_result_, mysql_, ready);
    case Op::fetch_row: return mysql_fetch_row_cont(&row_result_, result_, ready);
    case Op::free_result: return mysql_free_result_cont(result_, ready);
    case Op::next_result: return mysql_next_result_cont(&int_result_, mysql_, ready);
    case Op::ping: return mysql_ping_cont(&int_result_, mysql_, ready);
    case Op::stmt_prepare: return mysql_stmt_prepare_cont(&int_result_, stmt_, ready);
    case Op::stmt_execute: return mysql_stmt_execute_cont(&int_result_, stmt_, ready);
    case Op::stmt_close: return mysql_stmt_close_cont(&bool_result_, stmt_, ready);
  }
  return 0;
}

// `status` is what the matching _start call returned; zero means it ended at once and nothing is
// waited for. The caller reads the result member afterwards, before another operation overwrites
// it.
asio::awaitable<void> MySqlConnection::finish(Op op, int status) {
  Abandon abandon(*this, op, status);
  while (status != 0) status = resume(op, co_await wait_for(status));
  abandon.done();
}

// Called from a destructor, so it cannot await and drives the library in a plain loop. The library
// keeps a suspended operation on its own stack, which has to unwind before the handle can be
// closed.
void MySqlConnection::force_finish(Op op, int status) {
  broken_ = true;
  if (const auto fd = mysql_get_socket(mysql_); fd != MARIADB_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
  // With the socket shut down every read and write fails at once, so the
  // operation runs to its (failed) end within a few steps.
  for (int step = 0; status != 0 && step < 10'000; ++step) {
    // Every kind of readiness is reported, so the library goes on whatever it was waiting for. The
    // step limit keeps the loop from running forever.
    status = resume(op, MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_TIMEOUT);
  }
  // The library has released these objects itself, and the caller that would have cleared the
  // pointer is gone. Left set, close_result would free them a second time.
  if (op == Op::free_result) result_ = nullptr;
  if (op == Op::stmt_close) stmt_ = nullptr;
}

// Sorts the handle's current error into three kinds: the server's answer, a lost connection, and
// anything else. Only the second sets connection_lost, which callers turn into broken_. Call it
// before another library call replaces the error.
MySqlStatementError MySqlConnection::statement_error() const {
  const unsigned code = mysql_errno(mysql_);
  constexpr unsigned kQueryInterrupted = 1317;
  constexpr unsigned kReadOnlyTransaction = 1792;
  if (is_server_error(code)) {
    MySqlStatementError e{server_error_text(code, mysql_sqlstate(mysql_), mysql_error(mysql_)), false,
                          code == kQueryInterrupted};
    e.read_only_refused = code == kReadOnlyTransaction;
    return e;
  }
  if (is_connection_loss_error(code)) {
    return {fmt::format("error communicating with database: {}", mysql_error(mysql_)), true};
  }
  return {fmt::format("encountered unexpected or invalid data: {}", mysql_error(mysql_)), false};
}

asio::awaitable<std::expected<std::unique_ptr<MySqlConnection>, ConnectFailure>> MySqlConnection::open(
    const MySqlConnectSettings& s) {
  // Each try gets a fresh handle. Only a server that offers no TLS leads to the second one; a
  // failed handshake or certificate check ends the loop with its error. The try without TLS never
  // sets `declined`, so the second round always returns.
  for (const bool with_tls : {true, false}) {
    std::unique_ptr<MySqlConnection> conn(new MySqlConnection(mysql_init(nullptr)));
    bool declined = false;
    auto connected = co_await conn->connect(s, with_tls, declined);
    if (declined) continue;  // the server offers no TLS: once more, unencrypted
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    co_return conn;
  }
  co_return std::unexpected(ConnectFailure{"encountered unexpected or invalid data: TLS declined twice"});
}

// Options are set before the connection starts, as the library reads them during the log-in. `s`
// must outlive the whole await, because the library is given pointers into its strings. On failure
// the error code is matched from the most specific cause to the general one, so the order of the
// checks matters.
asio::awaitable<std::expected<void, ConnectFailure>> MySqlConnection::connect(const MySqlConnectSettings& s,
                                                                              bool with_tls, bool& tls_declined) {
  std::size_t stack_bytes = kClientStackBytes;
  mysql_options(mysql_, MYSQL_OPT_NONBLOCK, &stack_bytes);
  // Without this the library would take "localhost" to mean the Unix socket and ignore the port.
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
  // Stops the library from answering a LOAD DATA LOCAL request with a file from this machine.
  const unsigned no_local_infile = 0;
  mysql_options(mysql_, MYSQL_OPT_LOCAL_INFILE, &no_local_infile);
  mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Open until the log-in is over.
  const std::optional<NoServerKey> no_key = with_tls ? std::nullopt : NoServerKey::make();
  // With TLS, or with the key file in place, all three methods may be used; with neither, only the
  // native one.
  mysql_options(mysql_, MARIADB_OPT_RESTRICTED_AUTH, with_tls || no_key ? kAllowedPasswordMethods : kNativePasswordMethod);
  if (no_key) mysql_options(mysql_, MYSQL_SERVER_PUBLIC_KEY, no_key->path().c_str());
  if (with_tls) {
    mysql_options(mysql_, MYSQL_OPT_SSL_CA, s.ca_file.c_str());
    if (!s.ca_path.empty()) mysql_options(mysql_, MYSQL_OPT_SSL_CAPATH, s.ca_path.c_str());
    const my_bool verify = 1;
    mysql_options(mysql_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }

  const int status = mysql_real_connect_start(&connect_result_, mysql_, s.host.c_str(), s.user.c_str(),
                                              s.password.c_str(), s.database.c_str(), s.port, nullptr, kClientFlags);
  co_await finish(Op::connect, status);
  if (!connect_result_) {
    const unsigned code = mysql_errno(mysql_);
    // No connection came about at all. The library's codes are coarse, so the address is probed
    // again for a more exact reason; its own text is used only when the probe neither failed nor
    // was refused.
    if (code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR || code == CR_UNKNOWN_HOST) {
      auto probe = co_await probe_server_address(s.host, s.port);
      if (probe.outcome == AddressProbe::Outcome::failed) co_return std::unexpected(std::move(probe.failure));
      if (probe.outcome == AddressProbe::Outcome::refused) co_return std::unexpected(refused_connect_failure(s.host, s.port));
      co_return std::unexpected(
          ConnectFailure{fmt::format("error communicating with database: {}", mysql_error(mysql_)), true, false});
    }
    // The server's greeting did not list TLS among its capabilities. The empty failure is never
    // shown, since open() looks at `tls_declined` first.
    if (code == CR_SSL_CONNECTION_ERROR && with_tls && !(mysql_->server_capabilities & CLIENT_SSL)) {
      tls_declined = true;
      co_return std::unexpected(ConnectFailure{});
    }
    if (code == CR_SSL_CONNECTION_ERROR) {
      co_return std::unexpected(ConnectFailure{fmt::format("{}{}", kTlsFailurePrefix, mysql_error(mysql_))});
    }
    if (!with_tls) {
      // The method found no key in its key file and ended the log-in
      // without a word of its own (an unknown error), or it was not allowed.
      const std::string_view refused = mysql_error(mysql_);
      const bool needs_tls = code == CR_UNKNOWN_ERROR ||
                             (code == CR_PLUGIN_NOT_ALLOWED &&
                              std::any_of(kMethodsSendingThePassword.begin(), kMethodsSendingThePassword.end(),
                                          [&](std::string_view m) { return refused.find(m) != std::string_view::npos; }));
      if (needs_tls) co_return std::unexpected(ConnectFailure{std::string(kPasswordNeedsTls)});
    }
    // The library's own words for a refused method name the wrong one. A
    // server that offers no TLS may ask for it before the TLS attempt fails.
    if (code == CR_PLUGIN_NOT_ALLOWED) {
      // Having tried TLS is not enough: if the server does not offer it, the method was asked for
      // over a plain connection.
      const bool encrypted = with_tls && (mysql_->server_capabilities & CLIENT_SSL);
      co_return std::unexpected(ConnectFailure{std::string(encrypted ? kMethodNotUsed : kMethodNotUsedWithoutTls)});
    }
    const MySqlStatementError e = statement_error();
    co_return std::unexpected(ConnectFailure{e.text, false, e.connection_lost});
  }

  // The socket is known only after the log-in, and the set-up statement below is the first to wait
  // through this watch.
  auto watch = platform::ForeignSocketWatch::attach(co_await asio::this_coro::executor, mysql_get_socket(mysql_));
  if (!watch) co_return std::unexpected(io_connect_failure(watch.error()));
  watch_.emplace(std::move(*watch));

  // Without a row handler the answers are still read to the end, which leaves the connection ready
  // for the first real statement.
  auto setup = co_await execute_text(kSessionSetup, nullptr);
  if (!setup) co_return std::unexpected(ConnectFailure{setup.error().text, false, setup.error().connection_lost});
  state_changed_ = false;  // the set-up's own changes are every session's
  co_return std::expected<void, ConnectFailure>{};
}

// Sends a text of one or more statements and reads every answer in order, handing rows and counts
// to `rows` as they arrive; a null `rows` discards them. The first failing statement ends the run,
// and the error carries the number answered before it. What was delivered to `rows` before an
// error stays delivered.
asio::awaitable<std::expected<void, MySqlStatementError>> MySqlConnection::execute_text(std::string_view sql,
                                                                                       MySqlRowHandler* rows,
                                                                                       bool may_commit) {
  if (broken_) {
    co_return std::unexpected(
        MySqlStatementError{"error communicating with database: connection lost", true, false, true});
  }
  // The server reads the text in the session's client character set, which
  // SET NAMES or SET CHARACTER SET may have changed (the client library
  // follows the server's word on it).
  std::string in_session_set;
  if (const auto to_session = MySqlTextConversion::to_session_charset(mysql_character_set_name(mysql_))) {
    if (!to_session->convert(sql, in_session_set)) {
      co_return std::unexpected(MySqlStatementError{fmt::format(
          "the text holds a character that the session's character set ({}) cannot hold", to_session->name())});
    }
    // The view now points into in_session_set, which lives until this coroutine ends and so
    // outlasts the sending.
    sql = in_session_set;
  }
  in_statement_ = true;
  set_commit_under_way(may_commit);
  // Cleared once the text's end is read on a connection that still works.
  struct ClearCommit {
    MySqlConnection& conn;
    ~ClearCommit() {
      // On a broken connection the flag keeps its value, as the end of the text was never read.
      if (!conn.broken_) conn.set_commit_under_way(false);
    }
  } clear_commit{*this};
  // With three statements of which the last fails, two have raised this count, so the error
  // reports 2.
  std::size_t done = 0;  // statements answered
  const auto failed = [&done](MySqlStatementError e) {
    e.statements_done = done;
    return e;
  };
  co_await finish(Op::real_query, mysql_real_query_start(&int_result_, mysql_, sql.data(), sql.size()));
  if (int_result_ != 0) {
    auto e = statement_error();
    broken_ = broken_ || e.connection_lost;
    // An error answer ends the whole text, so nothing is left to read and the connection stays
    // usable unless it was lost.
    in_statement_ = false;
    co_return std::unexpected(failed(std::move(e)));
  }
  for (;;) {
    // Columns mean a result set follows; none means the statement only has a count of affected
    // rows.
    if (mysql_field_count(mysql_) > 0) {
      // Rows are streamed rather than stored in memory, so all of them must be read before the
      // connection can take another command.
      result_ = mysql_use_result(mysql_);
      if (!result_) {
        auto e = statement_error();
        broken_ = broken_ || e.connection_lost;
        in_statement_ = false;
        co_return std::unexpected(failed(std::move(e)));
      }
      const unsigned count = mysql_num_fields(result_);
      if (rows) rows->begin_statement(mysql_fetch_fields(result_), count);
      for (;;) {
        co_await finish(Op::fetch_row, mysql_fetch_row_start(&row_result_, result_));
        // A null row means either the end of the rows or an error; only the error code read after
        // the loop tells which.
        if (!row_result_) break;
        if (rows) rows->on_row(row_result_, mysql_fetch_lengths(result_), count);
      }
      std::optional<MySqlStatementError> fetch_error;
      // Taken before the result is freed, because later calls on the handle may overwrite the
      // error.
      if (mysql_errno(mysql_) != 0) fetch_error = statement_error();
      co_await finish(Op::free_result, mysql_free_result_start(result_));
      result_ = nullptr;
      if (fetch_error) {
        broken_ = broken_ || fetch_error->connection_lost;
        in_statement_ = broken_;
        co_return std::unexpected(failed(std::move(*fetch_error)));
      }
    } else if (rows) {
      rows->on_done(static_cast<std::uint64_t>(mysql_affected_rows(mysql_)));
    }
    // The status of this statement's own last packet: the library keeps
    // the tracker's list of an earlier answer until a new one comes.
    unsigned int status = 0;
    if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 &&
        (status & SERVER_SESSION_STATE_CHANGED) != 0) {
      // Only ever raised here: one changing statement marks the session however many follow it.
      state_changed_ = true;
    }
    ++done;
    if (!mysql_more_results(mysql_)) break;
    co_await finish(Op::next_result, mysql_next_result_start(&int_result_, mysql_));
    // Above zero is an error in the next statement, zero means its answer is ready for the next
    // round, and below zero means there are no more.
    if (int_result_ > 0) {
      auto e = statement_error();
      broken_ = broken_ || e.connection_lost;
      in_statement_ = false;
      co_return std::unexpected(failed(std::move(e)));
    }
    if (int_result_ < 0) break;
  }
  in_statement_ = false;
  co_return std::expected<void, MySqlStatementError>{};
}

// Under NO_BACKSLASH_ESCAPES a backslash in a string literal is an ordinary character, so text has
// to be quoted differently. The answer follows the status the server last sent.
bool MySqlConnection::backslash_escapes() const {
  return (mysql_->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
}

// Prepares, runs and closes a statement with one unsigned 64-bit parameter. No rows are read, and
// `sql` goes out as it is, without the character-set conversion of execute_text.
asio::awaitable<std::expected<void, MySqlStatementError>> MySqlConnection::execute_with_u64(std::string_view sql,
                                                                                           std::uint64_t parameter) {
  if (broken_) co_return std::unexpected(MySqlStatementError{"error communicating with database: connection lost", true});
  stmt_ = mysql_stmt_init(mysql_);
  if (!stmt_) co_return std::unexpected(statement_error());
  in_statement_ = true;
  std::optional<MySqlStatementError> failure;
  co_await finish(Op::stmt_prepare, mysql_stmt_prepare_start(&int_result_, stmt_, sql.data(), sql.size()));
  if (int_result_ == 0) {
    MYSQL_BIND bind;
    // The zeroed fields include the null indicator, so the parameter is sent as a value and not as
    // NULL.
    std::memset(&bind, 0, sizeof bind);
    // The binding keeps only the address, so the variable has to live until the execution is over.
    unsigned long long value = parameter;
    bind.buffer_type = MYSQL_TYPE_LONGLONG;
    bind.buffer = &value;
    bind.is_unsigned = 1;
    if (mysql_stmt_bind_param(stmt_, &bind) == 0) {
      co_await finish(Op::stmt_execute, mysql_stmt_execute_start(&int_result_, stmt_));
    } else {
      // A failed binding is treated like a failed execution, so that the error is read and the
      // statement closed below.
      int_result_ = 1;
    }
  }
  if (int_result_ != 0) {
    // These errors belong to the statement handle and must be copied out before it is closed.
    const unsigned code = mysql_stmt_errno(stmt_);
    if (is_server_error(code)) {
      failure = MySqlStatementError{server_error_text(code, mysql_stmt_sqlstate(stmt_), mysql_stmt_error(stmt_)), false};
    } else {
      failure = MySqlStatementError{fmt::format("error communicating with database: {}", mysql_stmt_error(stmt_)),
                                    is_connection_loss_error(code)};
    }
  }
  // Runs after success and failure alike. in_statement_ stays set until the close is complete.
  co_await finish(Op::stmt_close, mysql_stmt_close_start(&bool_result_, stmt_));
  stmt_ = nullptr;
  in_statement_ = false;
  if (failure) {
    broken_ = broken_ || failure->connection_lost;
    co_return std::unexpected(std::move(*failure));
  }
  co_return std::expected<void, MySqlStatementError>{};
}

// Refuses at once when the connection is in the middle of something. Any failed ping marks it
// broken, whatever the error was.
asio::awaitable<bool> MySqlConnection::ping() {
  if (!reusable()) co_return false;
  in_statement_ = true;
  co_await finish(Op::ping, mysql_ping_start(&int_result_, mysql_));
  in_statement_ = false;
  if (int_result_ != 0) broken_ = true;
  co_return int_result_ == 0;
}

// An await abandoned in mid-operation leaves broken_ set, so such a connection is never reported
// as reusable.
bool MySqlConnection::reusable() const {
  return !in_statement_ && !broken_ && mysql_get_socket(mysql_) != MARIADB_INVALID_SOCKET;
}

// Reads the status flags from the server's last answer, without a round trip. When they cannot be
// read the result is false, which then does not prove that no transaction is open.
bool MySqlConnection::in_transaction() const {
  unsigned int status = 0;
  if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

// As with in_transaction, false also covers a status that cannot be read.
bool MySqlConnection::autocommit_off() const {
  unsigned int status = 0;
  if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_AUTOCOMMIT) == 0;
}

// The library names a cipher only for an encrypted connection.
bool MySqlConnection::tls_in_use() const { return mysql_get_ssl_cipher(mysql_) != nullptr; }

}  // namespace ostrafel::db
