#pragma once
// One MySQL or MariaDB server connection on MariaDB Connector/C's
// non-blocking API (the *_start / *_cont calls), driven by the run time's
// reactor on the client's socket. Nothing here blocks a thread.
//
// How a connection starts:
// - TCP always, also for "localhost": never a local socket.
// - LOAD DATA LOCAL INFILE off: a server can never ask for a local file.
// - Only the password methods mysql_native_password, caching_sha2_password
//   and sha256_password; a server asking for another (the clear-text or
//   "dialog" methods would send the password in clear) fails the connect.
// - Character set utf8mb4; right after the login every connection runs
//   "SET sql_mode=(SELECT CONCAT(@@sql_mode, ',PIPES_AS_CONCAT,
//   NO_ENGINE_SUBSTITUTION')),time_zone='+00:00',NAMES utf8mb4 COLLATE
//   utf8mb4_unicode_ci;".
// - TLS when the server offers it, with the certificate checked against the
//   system's roots and the profile's host; unencrypted when the server does
//   not offer TLS; never unencrypted after a certificate failure.
//
// A cancelled await mid-operation ends the operation on the spot (the socket
// is shut down so the client library sees the end at once); the connection
// is then unusable and reusable() says so.

#include "src/db/pool.hpp"
#include "src/platform/socket_wait.hpp"

#include <mysql.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

namespace ostrafel::db {

// What a MySQL pool keeps to open its connections.
struct MySqlConnectSettings {
  MySqlConnectSettings() = default;
  MySqlConnectSettings(const MySqlConnectSettings&) = default;
  MySqlConnectSettings& operator=(const MySqlConnectSettings&) = default;
  ~MySqlConnectSettings();  // wipes the password

  std::string host;
  std::uint16_t port = 3306;
  std::string user;
  std::string password;
  std::string database;

  // The system's trusted roots: SSL_CERT_FILE / SSL_CERT_DIR, else
  // OpenSSL's default file and folder.
  std::string ca_file;
  std::string ca_path;
};

MySqlConnectSettings mysql_connect_settings(std::string host, std::uint16_t port, std::string user,
                                            std::string password, std::string database);

// A failed statement, with the text the user reads.
struct MySqlStatementError {
  std::string text;
  bool connection_lost = false;
  bool cancelled = false;  // KILL QUERY interrupted the statement (error 1317)
  bool never_sent = false;  // the connection was known lost before the text was sent
  // How many statements of the text the server answered before this one
  // failed (a procedure's results count one each).
  std::size_t statements_done = 0;
  // The server refused to write inside a read-only transaction (error 1792).
  bool read_only_refused = false;
};

// Receives the rows of every statement of a text, statement by statement.
class MySqlRowHandler {
 public:
  virtual void begin_statement(const MYSQL_FIELD* fields, unsigned count) = 0;
  virtual void on_row(const MYSQL_ROW row, const unsigned long* lengths, unsigned count) = 0;
  // A statement without rows finished, having changed `affected` rows.
  virtual void on_done(std::uint64_t affected) { (void)affected; }

 protected:
  ~MySqlRowHandler() = default;
};

class MySqlConnection final : public PooledConnection {
 public:
  ~MySqlConnection() override;
  MySqlConnection(const MySqlConnection&) = delete;
  MySqlConnection& operator=(const MySqlConnection&) = delete;

  // One attempt to open a connection (two when a server does not offer
  // TLS). Honours cancellation.
  static asio::awaitable<std::expected<std::unique_ptr<MySqlConnection>, ConnectFailure>> open(
      const MySqlConnectSettings& settings);

  // Runs a text unprepared; several statements may follow each other. The
  // rows of each statement that returns rows reach `rows`. With
  // `may_commit`, the connection tells that a commit is under way while the
  // text runs (PooledConnection::commit_under_way).
  asio::awaitable<std::expected<void, MySqlStatementError>> execute_text(std::string_view sql,
                                                                        MySqlRowHandler* rows,
                                                                        bool may_commit = false);

  // Runs a prepared statement with one unsigned 64-bit parameter.
  asio::awaitable<std::expected<void, MySqlStatementError>> execute_with_u64(std::string_view sql,
                                                                            std::uint64_t parameter);

  asio::awaitable<bool> ping() override;
  bool reusable() const override;
  bool in_transaction() const override;
  bool autocommit_off() const override;
  // Whether the server reported a change of the session's state (a system
  // or user variable, a temporary table, a prepared statement, the current
  // database, ...) in an answer since the last call; clears it.
  bool take_state_changed() { return std::exchange(state_changed_, false); }

  bool tls_in_use() const;
  // Whether a backslash escapes inside the session's quoted strings (off under
  // the NO_BACKSLASH_ESCAPES mode), as the server's last answer said.
  bool backslash_escapes() const;

 private:
  enum class Op { connect, real_query, fetch_row, free_result, next_result, ping, stmt_prepare, stmt_execute, stmt_close };
  class Abandon;

  explicit MySqlConnection(MYSQL* mysql);
  asio::awaitable<std::expected<void, ConnectFailure>> connect(const MySqlConnectSettings& s, bool with_tls,
                                                               bool& tls_declined);
  // Waits for what the library asked for and answers the MYSQL_WAIT_* flags that are ready.
  asio::awaitable<int> wait_for(int status);
  asio::awaitable<void> finish(Op op, int status);
  int resume(Op op, int ready);
  void force_finish(Op op, int status);
  MySqlStatementError statement_error() const;
  void close_result();

  MYSQL* mysql_;
  std::optional<platform::ForeignSocketWatch> watch_;  // once connected
  bool in_statement_ = false;
  bool broken_ = false;
  bool state_changed_ = false;

  // Targets of the operation in progress, kept here so that an abandoned
  // operation can still be finished.
  MYSQL* connect_result_ = nullptr;
  int int_result_ = 0;
  my_bool bool_result_ = 0;
  MYSQL_ROW row_result_ = nullptr;
  MYSQL_RES* result_ = nullptr;
  MYSQL_STMT* stmt_ = nullptr;
};

}  // namespace ostrafel::db
