// The opening conversation of a connection: PRELOGIN, the encryption choice,
// TLS inside PRELOGIN packets, LOGIN7 and the login answer up to its DONE.

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "tds/client/client.hpp"
#include "tds/client/login7.hpp"
#include "tds/client/prelogin.hpp"
#include "tds/client/tls.hpp"
#include "tds/client/transport.hpp"

namespace ostrafel::tds {
namespace {

// A PRELOGIN answer is a few dozen bytes; more than this is no answer.
constexpr std::size_t k_max_prelogin_answer = 64 * 1024;

// OPENSSL_cleanse is a write the compiler does not drop, unlike a plain memset on memory about to
// be released. It has to come before clear(), which sets the size to zero.
void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}
void wipe(std::vector<std::uint8_t>& bytes) {
  OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// Empties the password or token but keeps the variant's alternative and the user name. A second
// call finds an empty string and changes nothing, so login() and tds_connect can both call it.
void wipe_credentials(TdsConfig& config) {
  if (auto* login = std::get_if<SqlServerLogin>(&config.auth)) wipe(login->password);
  if (auto* token = std::get_if<AadToken>(&config.auth)) wipe(token->token);
}

}  // namespace

// Runs the steps strictly in order, since each needs the one before: the PRELOGIN answer fixes the
// encryption level, the level decides on TLS, and LOGIN7 goes out after that. The config is taken
// by reference because its secrets are wiped on the way; a return before that point leaves them
// for tds_connect to wipe.
asio::awaitable<std::expected<void, TdsError>> TdsClient::login(TdsConfig& config) {
  const bool token_login = std::holds_alternative<AadToken>(config.auth);

  // PRELOGIN, both ways.
  PreloginMessage hello = new_prelogin_message();
  hello.encryption = config.encryption;
  hello.fed_auth_required = token_login;
  std::vector<std::uint8_t> payload;
  encode_prelogin(hello, payload);
  if (auto sent = co_await send_request(PacketType::PreLogin, payload); !sent) co_return sent;

  // The answer may span several packets, so payloads are joined until one is marked as the end of
  // the message.
  std::vector<std::uint8_t> answer_bytes;
  for (;;) {
    auto packet = co_await transport_->read_packet();
    if (!packet) co_return std::unexpected(std::move(packet.error()));
    if (!*packet) break;  // cut off: decoding below reports the truncation
    answer_bytes.insert(answer_bytes.end(), (*packet)->payload.begin(), (*packet)->payload.end());
    // Tested after the append, so the buffer can exceed the limit by at most one packet's payload
    // before the login is given up.
    if (answer_bytes.size() > k_max_prelogin_answer) {
      co_return std::unexpected(TdsError::protocol("PRELOGIN answer is too long"));
    }
    if ((*packet)->end_of_message()) break;
  }
  auto answer = decode_prelogin(answer_bytes);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto level = negotiate_encryption(*answer, config.encryption);
  if (!level) co_return std::unexpected(std::move(level.error()));
  encryption_ = *level;

  // TLS, its handshake inside PRELOGIN packets.
  if (*level != EncryptionLevel::NotSupported) {
    auto name = tls_server_name(config);
    if (!name) co_return std::unexpected(std::move(name.error()));
    // The last option is true for level Off, the one case where TLS is dropped again once LOGIN7
    // has been sent.
    TlsOptions options{config.trust, std::move(*name), *level == EncryptionLevel::Off};
    auto tls = TlsSession::create(options);
    if (!tls) co_return std::unexpected(std::move(tls.error()));
    if (auto started = co_await transport_->start_tls(std::move(*tls)); !started) co_return started;
  }

  // LOGIN7.
  LoginMessage login = new_login_message();
  if (config.database) login.db_name = *config.database;
  if (config.host) login.server_name = *config.host;
  if (config.application_name) login.app_name = *config.application_name;
  set_readonly_intent(login, config.readonly);
  if (auto* sql_login = std::get_if<SqlServerLogin>(&config.auth)) {
    login.username = sql_login->user;
    login.password = sql_login->password;
  } else if (auto* token = std::get_if<AadToken>(&config.auth)) {
    // Hands the server's own FEDAUTHREQUIRED answer and nonce back to it. The extension bit must
    // be set here as well, because encode_login7 writes the feature block for any fed_auth but
    // leaves the flags alone: 0x08 becomes 0x18.
    login.fed_auth = FedAuthLogin{token->token, answer->fed_auth_required, answer->nonce};
    login.option_flags_3 = static_cast<std::uint8_t>(login.option_flags_3 | k_option_flags_3_extension);
  }
  // The message now holds its own copies, so those in the config can go. The message's copies go
  // after encoding, and the payload after sending.
  wipe_credentials(config);
  // encode_login7 appends, and payload still holds the PRELOGIN request.
  payload.clear();
  encode_login7(login, payload);
  wipe(login.password);
  if (login.fed_auth) wipe(login.fed_auth->token);
  auto sent = co_await send_request(PacketType::TDSv7Login, payload);
  // Wiped before the result is looked at, so a failed send clears the payload too.
  wipe(payload);
  if (!sent) co_return sent;

  // TLS for the login only: the answer and all that follows are in the clear.
  if (*level == EncryptionLevel::Off) transport_->drop_tls();

  co_return co_await read_login_response();
}

// Pulls tokens until the first DONE, fetching packets whenever the stream runs dry. An ERROR or a
// routing notice is only remembered on the way and judged after DONE.
asio::awaitable<std::expected<void, TdsError>> TdsClient::read_login_response() {
  TokenStream tokens(reader_, session_);
  std::optional<TokenError> error;
  std::optional<env::Routing> routing;
  for (;;) {
    auto got = tokens.next();
    if (got.pending()) {
      if (auto r = co_await receive_packets(); !r) co_return r;
      continue;
    }
    // The token stream ends a response that held an ERROR with that error;
    // either way the answer ended without its DONE.
    if (got.ended() || (got.failed() && got.error().token() && error)) {
      co_return std::unexpected(TdsError::protocol("Never got DONE token."));
    }
    if (got.failed()) co_return std::unexpected(std::move(got.error()));
    ReceivedToken& token = got.value();
    if (auto* e = std::get_if<TokenError>(&token)) {
      // The first ERROR is the one reported; later ones are dropped. For routing below, the last
      // one wins.
      if (!error) error = std::move(*e);
    } else if (auto* env_change = std::get_if<TokenEnvChange>(&token)) {
      if (auto* r = std::get_if<env::Routing>(env_change)) routing = std::move(*r);
      if (auto* db = std::get_if<env::Database>(env_change)) note_database(std::move(db->new_name));
    } else if (std::holds_alternative<TokenDone>(token)) {
      break;
    }
  }
  // An error outranks routing, so a refused login is never reported as a redirect.
  if (error) co_return std::unexpected(TdsError::server(std::move(*error)));
  if (routing) co_return std::unexpected(TdsError::routing(std::move(routing->host), routing->port));
  co_return std::expected<void, TdsError>{};
}

// Owns config, socket and client for the whole exchange; login() works on references to them, so
// they must outlive the race below. The caller gets either a logged-in client or an error, with
// the client already closed.
asio::awaitable<std::expected<std::unique_ptr<TdsClient>, TdsError>> tds_connect(TdsConfig config,
                                                                               asio::ip::tcp::socket socket) {
  using namespace asio::experimental::awaitable_operators;
  // Taken before the socket is moved into the client, as the timer needs it afterwards.
  auto executor = socket.get_executor();
  std::unique_ptr<TdsClient> client(new TdsClient(std::move(socket)));
  asio::steady_timer deadline(executor, config.login_timeout);

  auto exchange = client->login(config);
  auto expiry = deadline.async_wait(asio::use_awaitable);
  // Whichever finishes first cancels the other. A login that returns an error has also finished,
  // so it ends the wait at once instead of running into the deadline.
  auto first = co_await (std::move(exchange) || std::move(expiry));
  // Covers the ways out of login() that come before its own wipe, such as a failed handshake or a
  // timeout.
  wipe_credentials(config);
  auto* outcome = std::get_if<std::expected<void, TdsError>>(&first);
  if (!outcome) {  // the deadline came first
    client->close();
    const auto ms = config.login_timeout.count();
    co_return std::unexpected(TdsError::io(
        IoErrorKind::TimedOut, ms % 1000 == 0 ? fmt::format("the server did not complete the login within {} s", ms / 1000)
                                              : fmt::format("the server did not complete the login within {} ms", ms)));
  }
  if (!*outcome) {
    client->close();
    co_return std::unexpected(std::move(outcome->error()));
  }
  co_return std::move(client);
}

}  // namespace ostrafel::tds
