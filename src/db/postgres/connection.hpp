#pragma once
// One PostgreSQL server connection on libpq's asynchronous API, driven by the
// run time's reactor: PQconnectStartParams and PQconnectPoll to open it,
// PQsendQueryParams (extended protocol, text results) to run a statement,
// rows read as the socket becomes readable. Nothing here blocks a thread:
// the host name is looked up by the resolver's thread and libpq is handed
// its addresses.
//
// How a connection starts:
// - The profile's host, port, user name, password and database always win
//   over PGHOST, PGHOSTADDR, PGPORT, PGUSER, PGPASSWORD, PGDATABASE and the
//   password file; every other setting that libpq would take from its
//   environment is given explicitly, except PGSSLCERT, PGSSLKEY and
//   PGAPPNAME. (PGSERVICE and the few that no keyword can override are
//   removed from the environment at start-up, see client_environment.hpp.)
// - Notices are dropped, never written to standard error.
// - Start-up settings DateStyle "ISO, MDY", client_encoding UTF8, TimeZone
//   UTC, extra_float_digits 2; PGAPPNAME and PGOPTIONS still take effect.
// - TLS: asked for unless PGSSLMODE (any letter case) is "disable" or
//   "allow". When it runs, the server's certificate must chain to the
//   system's roots or PGSSLROOTCERT and name the profile's host; a server
//   that declines TLS is used unencrypted, except under "require",
//   "verify-ca" and "verify-full" ("server does not support TLS"). After a
//   certificate failure nothing falls back to an unencrypted connection. On
//   such a fallback the password is never sent in clear to a host that is
//   not loopback: the connect fails instead, and PGSSLMODE "disable" chooses
//   an unencrypted connection on purpose.

#include "src/db/pool.hpp"
#include "src/db/postgres/cells.hpp"
#include "src/platform/socket_wait.hpp"

#include <libpq-fe.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrafel::db {

enum class PgTlsMode {
  off,      // "disable", "allow": never ask
  prefer,   // ask; plain when the server declines (the default)
  require,  // "require", "verify-ca", "verify-full": fail when declined
};

// The mode PGSSLMODE names, in any letter case; prefer when unset or unknown.
PgTlsMode pg_tls_mode_from_env(const char* value);

// The trusted roots for TLS: the system's (SSL_CERT_FILE, else OpenSSL's
// default file) followed by PGSSLROOTCERT, as one file that libpq can open.
class PgRootBundle;

// What a PostgreSQL pool keeps to open its connections. The environment is
// read once, when the pool is made.
struct PgConnectSettings {
  PgConnectSettings() = default;
  PgConnectSettings(const PgConnectSettings&) = default;
  PgConnectSettings& operator=(const PgConnectSettings&) = default;
  ~PgConnectSettings();  // wipes the password

  std::string host;
  std::uint16_t port = 5432;
  std::string user;
  std::string password;
  std::string database;

  PgTlsMode tls_mode = PgTlsMode::prefer;
  // Under "prefer", when the server declines TLS, a request for the password
  // in clear is refused unless every address of the host is a loopback one
  // and this is set.
  bool clear_password_to_loopback = true;
  std::string options;  // PGOPTIONS, then the fixed start-up settings
  std::shared_ptr<const PgRootBundle> roots;
};

// Reads PGSSLMODE, PGOPTIONS, PGSSLROOTCERT and the system roots.
PgConnectSettings pg_connect_settings(std::string host, std::uint16_t port, std::string user,
                                      std::string password, std::string database);

// A failed statement, with the text the user reads ("error returned from
// database: ...", "error communicating with database: ...").
struct PgStatementError {
  std::string text;
  // The connection is gone: libpq lost it, or the server ended the session
  // (SQLSTATE class 57P0: shut down, crashed, starting, database dropped,
  // idle too long).
  bool connection_lost = false;
  bool cancelled = false;  // the server cancelled the statement (SQLSTATE 57014)
  // The statement was never sent to run: the failure came while it was only
  // prepared or described.
  bool never_ran = false;
  // The server refused to write inside a read-only transaction (SQLSTATE
  // 25006).
  bool read_only_refused = false;
};

// One parameter, sent in text form with its type.
struct PgParam {
  std::uint32_t type_oid;
  std::string text;
};

// Receives the rows of a statement one by one; `row` holds exactly one row.
class PgRowHandler {
 public:
  virtual void on_row(const PGresult* row) = 0;
  // A statement finished; `done` carries its command tag and count.
  virtual void on_done(const PGresult* done) { (void)done; }

 protected:
  ~PgRowHandler() = default;
};

class PgConnection;

// What a described statement's handler answers to its description.
struct PgDescribedFormat {
  // The handler ran statements of its own on the connection (which drops the
  // prepared statement): prepare and describe again. A handler asks this
  // once at most.
  bool describe_again = false;
  int format = 0;  // of the rows: 0 text, 1 binary
  // A statement of the handler's own was cancelled or lost the connection:
  // the run ends with this.
  std::optional<PgStatementError> failure;
};

// Receives the rows of a statement that is described before it runs.
class PgDescribedRowHandler : public PgRowHandler {
 public:
  // The statement's columns (none for a statement without rows), before any
  // row. The handler may run statements of its own on the connection here.
  virtual asio::awaitable<PgDescribedFormat> on_description(const PGresult* description, PgConnection& conn) = 0;

 protected:
  ~PgDescribedRowHandler() = default;
};

class PgConnection final : public PooledConnection {
 public:
  ~PgConnection() override;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // One attempt to open a connection (two when a server declines TLS under
  // "prefer"). Honours cancellation.
  static asio::awaitable<std::expected<std::unique_ptr<PgConnection>, ConnectFailure>> open(
      const PgConnectSettings& settings);

  // Runs one statement and waits for its end. With a handler, each row
  // reaches it as it arrives. The connection stays usable after a server's
  // error; a cancelled await leaves it unusable (reusable() is false).
  asio::awaitable<std::expected<void, PgStatementError>> execute(std::string_view sql,
                                                                 std::span<const PgParam> params,
                                                                 PgRowHandler* rows);

  // Prepares the statement (unnamed), describes it, and runs it with its
  // rows in the format the handler picks from the description. With
  // `may_commit`, the connection tells that a commit is under way while the
  // statement runs (PooledConnection::commit_under_way).
  asio::awaitable<std::expected<void, PgStatementError>> execute_described(std::string_view sql,
                                                                           PgDescribedRowHandler& rows,
                                                                           bool may_commit = false);

  asio::awaitable<bool> ping() override;
  bool reusable() const override;
  bool in_transaction() const override;
  // Inside a transaction that a failed (or cancelled) statement aborted:
  // the server takes nothing but its end.
  bool in_failed_transaction() const;

  bool tls_in_use() const;
  int client_backend_pid() const;  // as the connection's start reported it
  int server_version() const;      // 150004 for 15.4
  // A setting the server reports as it changes (DateStyle, IntervalStyle,
  // TimeZone, ...); empty when it reports none.
  std::string_view reported_setting(const char* name) const;
  // What is known of the types of this connection's database.
  PgTypeCatalogue& types() { return types_; }

 private:
  PgConnection(PGconn* conn, platform::ForeignSocketWatch watch);
  asio::awaitable<bool> flush();
  // Reads every result of the command just sent: rows to `rows`, the
  // description of a described statement into `description`.
  asio::awaitable<std::expected<void, PgStatementError>> read_results(PgRowHandler* rows, PGresult** description);
  PgStatementError send_failure() const;
  // Keeps whether the session is inside a transaction, while the server says.
  void note_transaction();

  PGconn* conn_;
  platform::ForeignSocketWatch watch_;
  PgTypeCatalogue types_;
  bool in_statement_ = false;
  bool was_in_transaction_ = false;  // as the server last said, between statements
};

}  // namespace ostrafel::db
