#include "src/db/postgres/connection.hpp"

#include "src/db/connect_probe.hpp"
#include "src/util/uuid.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace ostrafel::db {

class PgRootBundle {
 public:
  PgRootBundle() = default;
  ~PgRootBundle() {
    if (fd_ >= 0) ::close(fd_);
  }
  PgRootBundle(const PgRootBundle&) = delete;
  PgRootBundle& operator=(const PgRootBundle&) = delete;

  static std::shared_ptr<const PgRootBundle> load();

  bool usable() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string error_;
};

namespace {

// Sent after PGOPTIONS, so these win over anything it sets.
constexpr std::string_view kFixedStartupOptions = "-c DateStyle=ISO,\\ MDY -c TimeZone=UTC -c extra_float_digits=2";
constexpr std::string_view kTlsFailurePrefix = "error occurred while attempting to establish a TLS connection: ";

std::string trim_trailing_space(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// libpq words a failed connect as "connection to server at ... failed: {}"
// once per address tried; the last attempt's own words are what matter.
std::string last_attempt_message(std::string_view message) {
  constexpr std::string_view kMarker = "connection to server ";
  constexpr std::string_view kFailed = " failed: ";
  std::size_t start = 0;
  for (std::size_t at = message.find(kMarker); at != std::string_view::npos; at = message.find(kMarker, at + 1)) {
    if (at == 0 || message[at - 1] == '\n') start = at;
  }
  std::string_view attempt = message.substr(start);
  if (attempt.starts_with(kMarker)) {
    const std::size_t failed = attempt.find(kFailed);
    if (failed != std::string_view::npos) attempt.remove_prefix(failed + kFailed.size());
  }
  return trim_trailing_space(attempt);
}

struct ServerStartupError {
  std::string sqlstate;
  std::string message;
};

bool is_sqlstate_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// With verbose errors, libpq writes a server's error during the start as
// "SEVERITY:  SQLSTATE: message" followed by detail lines.
std::optional<ServerStartupError> server_startup_error(std::string_view attempt) {
  const std::size_t sep = attempt.find(":  ");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = attempt.substr(sep + 3);
  if (rest.size() < 7 || rest[5] != ':' || rest[6] != ' ') return std::nullopt;
  for (std::size_t i = 0; i < 5; ++i) {
    if (!is_sqlstate_char(rest[i])) return std::nullopt;
  }
  std::string_view message = rest.substr(7);
  message = message.substr(0, message.find('\n'));
  return ServerStartupError{std::string(rest.substr(0, 5)), std::string(message)};
}

std::string read_whole_file(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = fmt::format("could not read root certificate file \"{}\": {}", path, std::strerror(errno));
    return {};
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

struct PgConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

// `guarded`: unencrypted after the server declined TLS, with the log-in
// watched by a PasswordGuard.
enum class AttemptTls { disable, verify, guarded };

struct Declined {};  // the server answered 'N' to the TLS request

using AttemptOutcome = std::variant<PgConnPtr, Declined, ConnectFailure>;

// Why an attempt failed, from the state libpq was in when it failed.
asio::awaitable<ConnectFailure> classify_failure(const PgConnectSettings& s, ConnStatusType state,
                                                 std::string_view message) {
  const std::string attempt = last_attempt_message(message);
  if (state == CONNECTION_STARTED || state == CONNECTION_NEEDED || state == CONNECTION_BAD) {
    std::string socket_file;
    if (s.host.starts_with('/')) socket_file = fmt::format("{}/.s.PGSQL.{}", s.host, s.port);
    auto probe = co_await probe_server_address(s.host, s.port, socket_file);
    switch (probe.outcome) {
      case AddressProbe::Outcome::refused:
        co_return refused_connect_failure(s.host, s.port, socket_file);
      case AddressProbe::Outcome::connected:
        co_return ConnectFailure{fmt::format("error communicating with database: {}", attempt), true, false};
      case AddressProbe::Outcome::failed:
        co_return probe.failure;
    }
  }
  if (state == CONNECTION_SSL_STARTUP) {
    co_return ConnectFailure{fmt::format("{}{}", kTlsFailurePrefix, attempt), false, false};
  }
  if (auto server = server_startup_error(attempt)) {
    // Too many connections, or a server that is still starting: worth another try.
    const bool retry = server->sqlstate == "53300" || server->sqlstate == "57P03";
    co_return ConnectFailure{fmt::format("error returned from database: {}", server->message), retry, false};
  }
  // The server took the connection and closed it during the start: one
  // that is shutting down or restarting does so. Worth another try.
  co_return ConnectFailure{fmt::format("error communicating with database: {}", attempt), true, true};
}

// Whether the server's answer to the TLS request, still unread in the
// socket, is 'N'.
bool server_declined_tls(int fd) {
  char answer = 0;
  const ssize_t n = ::recv(fd, &answer, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 1 && answer == 'N';
}

// Notices (and warnings) the server raises while a statement runs are not
// kept: the user's messages stay empty for PostgreSQL, and libpq's own
// receiver would write them to the process's standard error.
void drop_notice(void*, const PGresult*) {}

// The profile's host as libpq takes it: the name in "host" (for the
// certificate's name check) and its addresses in "hostaddr", one entry per
// address, so that libpq tries them in order as it would have. None for a
// socket folder.
struct HostAddresses {
  std::string hosts;
  std::string addresses;
  std::string ports;
};

asio::awaitable<std::expected<std::optional<HostAddresses>, ConnectFailure>> resolve_host(const PgConnectSettings& s) {
  if (s.host.starts_with('/')) co_return std::nullopt;
  // Looked up by the resolver's own thread, never by a run-time worker, as
  // libpq would inside its non-blocking connect.
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, found] = co_await resolver.async_resolve(s.host, std::to_string(s.port),
                                                     asio::experimental::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) throw std::system_error(ec);
  if (ec) {
    co_return std::unexpected(ConnectFailure{
        fmt::format("error communicating with database: failed to lookup address information: {}", ec.message()),
        false, false});
  }
  HostAddresses out;
  std::vector<std::string> seen;
  for (const auto& entry : found) {
    const std::string address = entry.endpoint().address().to_string();
    if (std::find(seen.begin(), seen.end(), address) != seen.end()) continue;
    seen.push_back(address);
    const char* sep = out.addresses.empty() ? "" : ",";
    out.hosts += sep + s.host;
    out.addresses += sep + address;
    out.ports += sep + std::to_string(s.port);
  }
  co_return out;
}

// Connection keywords given for every setting whose libpq environment
// variable the profile or the program decides, so that PGHOSTADDR,
// PGPASSFILE, PGCHANNELBINDING, PGTARGETSESSIONATTRS and the like never
// change where or how a connection goes. What the environment may still set:
// PGSSLMODE, PGSSLROOTCERT and PGOPTIONS (read by pg_connect_settings),
// PGSSLCERT, PGSSLKEY and PGAPPNAME (read by libpq).
constexpr std::pair<const char*, const char*> kNeutralKeywords[] = {
    {"passfile", "/dev/null"},
    {"channel_binding", "prefer"},
    {"connect_timeout", "0"},
    {"sslcompression", "0"},
    {"sslsni", "1"},
    {"ssl_min_protocol_version", "TLSv1.2"},
    {"krbsrvname", "postgres"},
    {"target_session_attrs", "any"},
};

constexpr std::string_view kClearPasswordRefused =
    "error occurred while attempting to establish a TLS connection: the server declined TLS and then asked for the "
    "password in clear, which is never sent unencrypted to a host that is not loopback; to connect without TLS on "
    "purpose, set PGSSLMODE=disable";

// Whether every address is a loopback one (none for a socket folder).
bool all_loopback(const std::optional<HostAddresses>& at) {
  if (!at) return true;
  std::string_view rest = at->addresses;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view one = rest.substr(0, comma);
    std::error_code ec;
    const auto address = asio::ip::make_address(std::string(one), ec);
    if (ec || !address.is_loopback()) {
      // A mapped IPv4 address counts as the IPv4 address it maps.
      if (ec || !address.is_v6() || !address.to_v6().is_v4_mapped() ||
          !asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback()) {
        return false;
      }
    }
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return true;
}

// Watches the log-in of an unencrypted connection to a server that declined
// TLS, so that a request for the password in clear (AuthenticationCleartext-
// Password, which a relay that stripped TLS could make) is never answered:
// libpq's socket is swapped for one end of a socket pair, and the server's
// messages reach it through here one at a time, each read whole and looked
// at before libpq can see it. Every other method (SCRAM, MD5, which send no
// password) goes on. Once the server has accepted the log-in, libpq gets its
// own socket back and nothing more passes through here.
class PasswordGuard {
 public:
  enum class Step { passed, refused, failed };

  // `fd` is libpq's socket, its start-up packet sent.
  static std::expected<std::unique_ptr<PasswordGuard>, std::error_code> install(int fd) {
    const auto os_error = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
    auto guard = std::unique_ptr<PasswordGuard>(new PasswordGuard());
    guard->server_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (guard->server_ < 0) return os_error();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return os_error();
    guard->ours_ = pair[1];
    // Room for the largest message at once, so that handing it over never waits.
    const int room = static_cast<int>(4 * kMostMessageBytes);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const int swapped = ::dup3(pair[0], fd, O_CLOEXEC);
    const int err = errno;
    ::close(pair[0]);
    if (swapped < 0) return std::unexpected(std::error_code(err, std::system_category()));
    return guard;
  }

  ~PasswordGuard() {
    if (ours_ >= 0) ::close(ours_);
    if (server_ >= 0) ::close(server_);
  }
  PasswordGuard(const PasswordGuard&) = delete;
  PasswordGuard& operator=(const PasswordGuard&) = delete;

  bool accepted() const { return accepted_; }
  const std::string& failure() const { return failure_; }

  // What libpq has written, on to the server.
  asio::awaitable<bool> forward_written() {
    std::string bytes;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(ours_, buf, sizeof buf, 0);
      if (n > 0) {
        bytes.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::send(server_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        co_await platform::wait_foreign_socket(server_, platform::kSocketWritable);
        continue;
      }
      // The server is gone: libpq learns it from its next read.
      ::shutdown(ours_, SHUT_WR);
      co_return true;
    }
    co_return true;
  }

  // The server's next message, handed to libpq unless it asks for the
  // password in clear. At the server's end of the stream libpq sees the end.
  asio::awaitable<Step> pass_next_message() {
    if (ended_) {
      failure_ = "error communicating with database: server closed the connection unexpectedly";
      co_return Step::failed;
    }
    std::string message(5, '\0');
    const bool whole_head = co_await read_exactly(message.data(), 5);
    if (!whole_head) {
      ended_ = true;
      ::shutdown(ours_, SHUT_WR);
      co_return Step::passed;
    }
    const std::uint32_t length = read_be32(message.data() + 1);
    if (length < 4 || length > kMostMessageBytes) {
      failure_ = "encountered unexpected or invalid data: a message of the log-in has an impossible length";
      co_return Step::failed;
    }
    message.resize(1 + length);
    const bool whole_body = co_await read_exactly(message.data() + 5, length - 4);
    if (!whole_body) {
      ended_ = true;
      ::shutdown(ours_, SHUT_WR);
      co_return Step::passed;
    }
    if (message[0] == 'R' && length >= 8) {
      constexpr std::uint32_t kAuthenticationOk = 0, kCleartextPassword = 3;
      const std::uint32_t request = read_be32(message.data() + 5);
      if (request == kCleartextPassword) {
        failure_ = std::string(kClearPasswordRefused);
        co_return Step::refused;
      }
      if (request == kAuthenticationOk) accepted_ = true;
    }
    std::string_view rest = message;
    while (!rest.empty()) {
      const ssize_t n = ::send(ours_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      failure_ = fmt::format("error communicating with database: {}", std::strerror(n < 0 ? errno : EPIPE));
      co_return Step::failed;
    }
    co_return Step::passed;
  }

  // libpq's own socket back, after what it wrote last has gone on.
  bool remove(int fd) {
    if (::dup3(server_, fd, O_CLOEXEC) < 0) {
      failure_ = fmt::format("error communicating with database: {}", std::strerror(errno));
      return false;
    }
    return true;
  }

 private:
  // Far above any message of a log-in (libpq takes at most 30000 bytes).
  static constexpr std::uint32_t kMostMessageBytes = 64 * 1024;

  PasswordGuard() = default;

  static std::uint32_t read_be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
  }

  // Exactly `n` bytes from the server, never more; false at its end.
  asio::awaitable<bool> read_exactly(char* into, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(server_, into + got, n - got, 0);
      if (r > 0) {
        got += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        co_await platform::wait_foreign_socket(server_, platform::kSocketReadable);
        continue;
      }
      co_return false;
    }
    co_return true;
  }

  int server_ = -1;  // the TCP socket, libpq's own
  int ours_ = -1;    // our end of the pair libpq reads from
  bool accepted_ = false;
  bool ended_ = false;
  std::string failure_;
};

asio::awaitable<AttemptOutcome> attempt_connect(const PgConnectSettings& s, const std::optional<HostAddresses>& at,
                                                AttemptTls tls) {
  const std::string port = std::to_string(s.port);
  // libpq takes an empty password or database as "not given" and would fall
  // back to PGPASSWORD, the password file or PGDATABASE. A role can never
  // log in with an empty password, so a random stand-in gets the server's
  // own refusal instead; an empty database means the user's own, as the
  // server itself decides for an empty name.
  const std::string password = s.password.empty() ? util::new_uuid_v4() : s.password;
  const std::string& database = s.database.empty() ? s.user : s.database;

  std::vector<const char*> keys = {"host",   "port",           "user",    "password",   "dbname",
                                   "client_encoding", "options", "gssencmode", "sslmode"};
  std::vector<const char*> values = {at ? at->hosts.c_str() : s.host.c_str(), at ? at->ports.c_str() : port.c_str(),
                                     s.user.c_str(), password.c_str(), database.c_str(), "UTF8", s.options.c_str(),
                                     "disable", tls == AttemptTls::verify ? "verify-full" : "disable"};
  if (at) {
    keys.push_back("hostaddr");
    values.push_back(at->addresses.c_str());
  }
  for (const auto& [key, value] : kNeutralKeywords) {
    keys.push_back(key);
    values.push_back(value);
  }
  if (tls == AttemptTls::verify) {
    if (!s.roots || !s.roots->usable()) {
      co_return ConnectFailure{fmt::format("{}{}", kTlsFailurePrefix, s.roots ? s.roots->error() : "no root certificates"),
                               false, false};
    }
    keys.push_back("sslrootcert");
    values.push_back(s.roots->path().c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  PgConnPtr conn(PQconnectStartParams(keys.data(), values.data(), 0));
  if (!conn) throw std::bad_alloc();
  PQsetNoticeReceiver(conn.get(), &drop_notice, nullptr);
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);

  ConnStatusType state = PQstatus(conn.get());
  PostgresPollingStatusType poll = state == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  std::unique_ptr<PasswordGuard> guard;
  bool guarded_done = false;
  while (poll != PGRES_POLLING_OK) {
    if (poll == PGRES_POLLING_FAILED) {
      ConnectFailure failure = co_await classify_failure(s, state, PQerrorMessage(conn.get()));
      co_return failure;
    }
    const int fd = PQsocket(conn.get());
    if (guard) {
      co_await guard->forward_written();
      if (guard->accepted() && PQstatus(conn.get()) != CONNECTION_AWAITING_RESPONSE) {
        const bool back = guard->remove(fd);
        if (!back) co_return ConnectFailure{guard->failure(), false, false};
        guard.reset();
        guarded_done = true;
      } else {
        if (poll != PGRES_POLLING_WRITING) {
          const PasswordGuard::Step step = co_await guard->pass_next_message();
          if (step != PasswordGuard::Step::passed) co_return ConnectFailure{guard->failure(), false, false};
        }
        state = PQstatus(conn.get());
        poll = PQconnectPoll(conn.get());
        continue;
      }
    }
    const unsigned wanted = poll == PGRES_POLLING_READING ? platform::kSocketReadable : platform::kSocketWritable;
    co_await platform::wait_foreign_socket(fd, wanted);
    state = PQstatus(conn.get());
    if (state == CONNECTION_SSL_STARTUP && !PQsslInUse(conn.get()) && server_declined_tls(fd)) {
      co_return Declined{};
    }
    if (tls == AttemptTls::guarded && !guarded_done && state == CONNECTION_AWAITING_RESPONSE) {
      // The start-up packet is out; the server's answers go through the guard.
      auto installed = PasswordGuard::install(fd);
      if (!installed) co_return io_connect_failure(installed.error());
      guard = std::move(*installed);
      continue;
    }
    poll = PQconnectPoll(conn.get());
  }
  co_return std::move(conn);
}

// The failure an error result reports: the server's own error, or a lost
// connection, or an answer that made no sense.
PgStatementError result_failure(PGconn* conn, const PGresult* result) {
  const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (sqlstate && primary) {
    const std::string_view state(sqlstate);
    PgStatementError e{fmt::format("error returned from database: {}", primary), state.starts_with("57P0"),
                       state == "57014"};
    e.read_only_refused = state == "25006";
    return e;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    return PgStatementError{
        fmt::format("error communicating with database: {}", trim_trailing_space(PQresultErrorMessage(result))), true};
  }
  return PgStatementError{
      fmt::format("encountered unexpected or invalid data: {}", trim_trailing_space(PQresultErrorMessage(result))),
      false};
}

}  // namespace

std::shared_ptr<const PgRootBundle> PgRootBundle::load() {
  auto bundle = std::make_shared<PgRootBundle>();
  std::string pem;
  const char* system_file = std::getenv(X509_get_default_cert_file_env());
  std::string ignored;
  pem = read_whole_file(system_file && *system_file ? system_file : X509_get_default_cert_file(), ignored);
  if (const char* extra = std::getenv("PGSSLROOTCERT"); extra && *extra) {
    std::string error;
    std::string more = read_whole_file(extra, error);
    if (!error.empty()) {
      bundle->error_ = std::move(error);
      return bundle;
    }
    pem.append("\n").append(more);
  }
  if (pem.find("-----BEGIN") == std::string::npos) {
    bundle->error_ = "no trusted root certificates";
    return bundle;
  }
  const int fd = ::memfd_create("ostrafel-pg-roots", MFD_CLOEXEC);
  if (fd < 0) {
    bundle->error_ = fmt::format("could not hold root certificates: {}", std::strerror(errno));
    return bundle;
  }
  std::size_t written = 0;
  while (written < pem.size()) {
    const ssize_t n = ::write(fd, pem.data() + written, pem.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      bundle->error_ = fmt::format("could not hold root certificates: {}", std::strerror(errno));
      ::close(fd);
      return bundle;
    }
    written += static_cast<std::size_t>(n);
  }
  bundle->fd_ = fd;
  bundle->path_ = fmt::format("/proc/self/fd/{}", fd);
  return bundle;
}

PgTlsMode pg_tls_mode_from_env(const char* value) {
  if (!value) return PgTlsMode::prefer;
  const auto is = [value](const char* name) { return ::strcasecmp(value, name) == 0; };
  if (is("disable") || is("allow")) return PgTlsMode::off;
  if (is("require") || is("verify-ca") || is("verify-full")) return PgTlsMode::require;
  return PgTlsMode::prefer;
}

PgConnectSettings::~PgConnectSettings() {
  if (!password.empty()) ::explicit_bzero(password.data(), password.size());
}

PgConnectSettings pg_connect_settings(std::string host, std::uint16_t port, std::string user, std::string password,
                                      std::string database) {
  PgConnectSettings s;
  s.host = std::move(host);
  s.port = port;
  s.user = std::move(user);
  s.password = std::move(password);
  s.database = std::move(database);
  s.tls_mode = pg_tls_mode_from_env(std::getenv("PGSSLMODE"));
  if (const char* extra = std::getenv("PGOPTIONS"); extra && *extra) {
    s.options = fmt::format("{} {}", extra, kFixedStartupOptions);
  } else {
    s.options = std::string(kFixedStartupOptions);
  }
  if (s.tls_mode != PgTlsMode::off) s.roots = PgRootBundle::load();
  return s;
}

PgConnection::PgConnection(PGconn* conn, platform::ForeignSocketWatch watch)
    : conn_(conn), watch_(std::move(watch)) {}

PgConnection::~PgConnection() {
  // Our duplicate of the socket goes first, so libpq's close ends the TCP
  // connection at once.
  { platform::ForeignSocketWatch gone = std::move(watch_); }
  PQfinish(conn_);
}

asio::awaitable<std::expected<std::unique_ptr<PgConnection>, ConnectFailure>> PgConnection::open(
    const PgConnectSettings& s) {
  if (s.user.empty()) {
    // libpq would put PGUSER or the system user in its place.
    co_return std::unexpected(
        ConnectFailure{"error returned from database: no PostgreSQL user name specified in startup packet"});
  }
  auto at = co_await resolve_host(s);
  if (!at) co_return std::unexpected(std::move(at.error()));
  const AttemptTls first_tls = s.tls_mode == PgTlsMode::off ? AttemptTls::disable : AttemptTls::verify;
  AttemptOutcome outcome = co_await attempt_connect(s, *at, first_tls);
  if (std::holds_alternative<Declined>(outcome)) {
    if (s.tls_mode == PgTlsMode::require) {
      co_return std::unexpected(ConnectFailure{fmt::format("{}server does not support TLS", kTlsFailurePrefix)});
    }
    // Chosen unencrypted on purpose (PGSSLMODE), or a server on this machine:
    // any method. Else the password is never sent in clear.
    const bool guarded = s.tls_mode == PgTlsMode::prefer && !(s.clear_password_to_loopback && all_loopback(*at));
    const AttemptTls plain = guarded ? AttemptTls::guarded : AttemptTls::disable;
    outcome = co_await attempt_connect(s, *at, plain);
    if (std::holds_alternative<Declined>(outcome)) {
      co_return std::unexpected(ConnectFailure{"encountered unexpected or invalid data: TLS answer to a plain start"});
    }
  }
  if (auto* failure = std::get_if<ConnectFailure>(&outcome)) {
    co_return std::unexpected(std::move(*failure));
  }

  PgConnPtr conn = std::move(std::get<PgConnPtr>(outcome));
  PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
  if (PQsetnonblocking(conn.get(), 1) != 0) {
    co_return std::unexpected(ConnectFailure{
        fmt::format("error communicating with database: {}", trim_trailing_space(PQerrorMessage(conn.get())))});
  }
  auto watch = platform::ForeignSocketWatch::attach(co_await asio::this_coro::executor, PQsocket(conn.get()));
  if (!watch) co_return std::unexpected(io_connect_failure(watch.error()));
  std::unique_ptr<PgConnection> connection(new PgConnection(conn.release(), std::move(*watch)));

  // PGDATESTYLE and PGTZ reach the server after our options and would win;
  // cell reading relies on these two.
  const char* datestyle = PQparameterStatus(connection->conn_, "DateStyle");
  const char* timezone = PQparameterStatus(connection->conn_, "TimeZone");
  if (!datestyle || std::string_view(datestyle) != "ISO, MDY" || !timezone || std::string_view(timezone) != "UTC") {
    for (std::string_view set : {"SET DateStyle = 'ISO, MDY'", "SET TimeZone = 'UTC'"}) {
      auto fixed = co_await connection->execute(set, {}, nullptr);
      if (!fixed) co_return std::unexpected(ConnectFailure{fixed.error().text, false, fixed.error().connection_lost});
    }
  }
  co_return connection;
}

asio::awaitable<bool> PgConnection::flush() {
  for (;;) {
    const int r = PQflush(conn_);
    if (r == 0) co_return true;
    if (r < 0) co_return false;
    const unsigned ready = co_await watch_.wait(platform::kSocketReadable | platform::kSocketWritable);
    if ((ready & platform::kSocketReadable) && !PQconsumeInput(conn_)) co_return false;
  }
}

asio::awaitable<std::expected<void, PgStatementError>> PgConnection::execute(std::string_view sql,
                                                                             std::span<const PgParam> params,
                                                                             PgRowHandler* rows) {
  if (sql.find('\0') != std::string_view::npos) {
    co_return std::unexpected(
        PgStatementError{"encountered unexpected or invalid data: the SQL text contains a NUL character", false});
  }
  const std::string text(sql);
  std::vector<Oid> types;
  std::vector<const char*> values;
  for (const auto& p : params) {
    types.push_back(p.type_oid);
    values.push_back(p.text.c_str());
  }

  in_statement_ = true;
  const bool lost_before = PQstatus(conn_) != CONNECTION_OK;
  if (lost_before || !PQsendQueryParams(conn_, text.c_str(), static_cast<int>(params.size()), types.data(),
                                        values.data(), nullptr, nullptr, 0)) {
    co_return std::unexpected(send_failure());
  }
  if (rows) PQsetSingleRowMode(conn_);
  co_return co_await read_results(rows, nullptr);
}

asio::awaitable<std::expected<void, PgStatementError>> PgConnection::execute_described(std::string_view sql,
                                                                                       PgDescribedRowHandler& rows,
                                                                                       bool may_commit) {
  // Until it is bound and executed, nothing of the statement has run.
  auto never_ran = [](PgStatementError e) {
    e.never_ran = true;
    return e;
  };
  if (sql.find('\0') != std::string_view::npos) {
    co_return std::unexpected(
        PgStatementError{"encountered unexpected or invalid data: the SQL text contains a NUL character", false});
  }
  const std::string text(sql);
  PgDescribedFormat answer;
  for (int round = 0;; ++round) {
    in_statement_ = true;
    if (PQstatus(conn_) != CONNECTION_OK || !PQsendPrepare(conn_, "", text.c_str(), 0, nullptr)) {
      co_return std::unexpected(never_ran(send_failure()));
    }
    if (auto prepared = co_await read_results(nullptr, nullptr); !prepared) {
      co_return std::unexpected(never_ran(std::move(prepared.error())));
    }

    in_statement_ = true;
    if (!PQsendDescribePrepared(conn_, "")) co_return std::unexpected(never_ran(send_failure()));
    PGresult* described = nullptr;
    auto description = co_await read_results(nullptr, &described);
    const PgResultPtr description_owner(described);
    if (!description) co_return std::unexpected(never_ran(std::move(description.error())));
    if (described) {
      answer = co_await rows.on_description(described, *this);
    } else {
      answer = PgDescribedFormat{};
    }
    if (answer.failure) co_return std::unexpected(never_ran(std::move(*answer.failure)));
    if (!answer.describe_again) break;
    if (round == 1) {
      co_return std::unexpected(
          PgStatementError{"encountered unexpected or invalid data: the statement's columns changed", false});
    }
  }

  in_statement_ = true;
  if (PQstatus(conn_) != CONNECTION_OK || !PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, answer.format)) {
    co_return std::unexpected(never_ran(send_failure()));
  }
  set_commit_under_way(may_commit);
  PQsetSingleRowMode(conn_);
  co_return co_await read_results(&rows, nullptr);
}

PgStatementError PgConnection::send_failure() const {
  return PgStatementError{
      fmt::format("error communicating with database: {}", trim_trailing_space(PQerrorMessage(conn_))), true};
}

asio::awaitable<std::expected<void, PgStatementError>> PgConnection::read_results(PgRowHandler* rows,
                                                                                  PGresult** description) {
  if (!co_await flush()) co_return std::unexpected(send_failure());

  std::optional<PgStatementError> failure;
  for (;;) {
    // What the socket holds already is read before waiting for more: a
    // large answer then streams without a trip through the reactor (and a
    // wake-up of another thread) each time libpq's buffer runs dry.
    while (PQisBusy(conn_) && PQstatus(conn_) == CONNECTION_OK) {
      if (!PQconsumeInput(conn_) || !PQisBusy(conn_)) break;
      co_await watch_.wait(platform::kSocketReadable);
    }
    PgResultPtr result(PQgetResult(conn_));
    if (!result) break;
    switch (PQresultStatus(result.get())) {
      case PGRES_SINGLE_TUPLE:
        if (!failure && rows) rows->on_row(result.get());
        break;
      case PGRES_COMMAND_OK:
        if (description && !*description) {
          *description = result.release();
          break;
        }
        if (!failure && rows) rows->on_done(result.get());
        break;
      case PGRES_TUPLES_OK:
        if (!failure && rows) rows->on_done(result.get());
        break;
      case PGRES_EMPTY_QUERY:
        break;
      case PGRES_COPY_IN:
        // No file or input stream is ever sent from here.
        PQputCopyEnd(conn_, "COPY FROM STDIN is not supported by this client");
        co_await flush();
        break;
      case PGRES_COPY_OUT: {
        char* chunk = nullptr;
        int n;
        while ((n = PQgetCopyData(conn_, &chunk, 1)) != -1) {
          if (n == -2) break;
          if (chunk) PQfreemem(chunk);
          chunk = nullptr;
          if (n == 0) {
            co_await watch_.wait(platform::kSocketReadable);
            if (!PQconsumeInput(conn_)) break;
          }
        }
        break;
      }
      case PGRES_FATAL_ERROR:
      case PGRES_NONFATAL_ERROR:
      case PGRES_BAD_RESPONSE:
        if (!failure) failure = result_failure(conn_, result.get());
        break;
      default:
        if (!failure) failure = PgStatementError{"encountered unexpected or invalid data: unexpected result", false};
        break;
    }
    if (PQstatus(conn_) != CONNECTION_OK && PQisBusy(conn_)) break;
  }
  if (PQstatus(conn_) != CONNECTION_OK && !failure) {
    failure = PgStatementError{
        fmt::format("error communicating with database: {}", trim_trailing_space(PQerrorMessage(conn_))), true};
  }
  // A server's error followed by the end of the session (a FATAL one) is a
  // lost connection too, whatever its SQLSTATE.
  if (PQstatus(conn_) != CONNECTION_OK && failure) failure->connection_lost = true;
  if (PQstatus(conn_) == CONNECTION_OK) set_commit_under_way(false);
  in_statement_ = false;
  note_transaction();
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return std::expected<void, PgStatementError>{};
}

asio::awaitable<bool> PgConnection::ping() {
  if (!reusable()) co_return false;
  auto answered = co_await execute("", {}, nullptr);
  // Inside a failed transaction the server refuses every statement but the
  // transaction's end: a refusal is an answer all the same.
  co_return answered.has_value() || (!answered.error().connection_lost && PQstatus(conn_) == CONNECTION_OK);
}

bool PgConnection::in_failed_transaction() const { return PQtransactionStatus(conn_) == PQTRANS_INERROR; }

bool PgConnection::reusable() const {
  if (in_statement_ || PQstatus(conn_) != CONNECTION_OK) return false;
  const auto tx = PQtransactionStatus(conn_);
  return tx != PQTRANS_ACTIVE && tx != PQTRANS_UNKNOWN;
}

bool PgConnection::in_transaction() const {
  const auto tx = PQtransactionStatus(conn_);
  if (tx == PQTRANS_ACTIVE || tx == PQTRANS_UNKNOWN) return was_in_transaction_;
  return tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR;
}

void PgConnection::note_transaction() {
  const auto tx = PQtransactionStatus(conn_);
  if (tx == PQTRANS_IDLE || tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) {
    was_in_transaction_ = tx != PQTRANS_IDLE;
  }
}

bool PgConnection::tls_in_use() const { return PQsslInUse(conn_) != 0; }

int PgConnection::client_backend_pid() const { return PQbackendPID(conn_); }

int PgConnection::server_version() const { return PQserverVersion(conn_); }

std::string_view PgConnection::reported_setting(const char* name) const {
  const char* value = PQparameterStatus(conn_, name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace ostrafel::db
