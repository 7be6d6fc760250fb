#include "src/aad/interactive_sign_in.hpp"

#include "src/aad/profile_ids.hpp"
#include "src/aad/query_text.hpp"
#include "src/aad/redirect_receiver.hpp"
#include "src/platform/browser_launch.hpp"
#include "src/util/race.hpp"
#include "src/util/utf.hpp"
#include "src/util/uuid.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <variant>

namespace ostrafel::aad {
namespace {

using asio::ip::tcp;

std::optional<std::array<std::uint8_t, 16>> random_uuid_bytes() {
  std::array<std::uint8_t, 16> b{};
  if (!util::secure_random(b)) return std::nullopt;
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

void set_close_on_exec(tcp::acceptor& acceptor) {
  const int fd = acceptor.native_handle();
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Opens, binds and listens; the acceptor stays closed on failure.
std::error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return ec;
  set_close_on_exec(acceptor);
  if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 0x3F]);
  }
  if (bytes.size() - i == 1) {
    const std::uint32_t v = byte(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
  } else if (bytes.size() - i == 2) {
    const std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
  }
  return out;
}

std::optional<PkcePair> new_pkce_pair() {
  const auto first = random_uuid_bytes();
  const auto second = random_uuid_bytes();
  if (!first || !second) return std::nullopt;
  std::string raw(reinterpret_cast<const char*>(first->data()), first->size());
  raw.append(reinterpret_cast<const char*>(second->data()), second->size());
  PkcePair pair;
  pair.verifier = base64url(raw);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(pair.verifier.data()), pair.verifier.size(), digest.data());
  pair.challenge = base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return pair;
}

std::string authorize_url(const EntraSettings& settings, std::string_view tenant, std::string_view client_id,
                          std::string_view redirect_uri, std::string_view state, std::string_view code_challenge,
                          const std::optional<std::string>& login_hint) {
  QueryPairs pairs = {
      {"client_id", std::string(client_id)},
      {"response_type", "code"},
      {"redirect_uri", std::string(redirect_uri)},
      {"response_mode", "query"},
      {"scope", sql_scope(settings)},
      {"state", std::string(state)},
      {"code_challenge", std::string(code_challenge)},
      {"code_challenge_method", "S256"},
  };
  if (login_hint) pairs.emplace_back("login_hint", *login_hint);
  return fmt::format("{}/{}/oauth2/v2.0/authorize?{}", settings.authority, url_encode(tenant), encode_query(pairs));
}

asio::awaitable<std::expected<TokenSet, std::string>> interactive_sign_in(const store::ConnectionInfo& profile,
                                                                          const EntraSettings& settings) {
  using namespace asio::experimental::awaitable_operators;
  const auto ex = co_await asio::this_coro::executor;

  // Closes whatever was bound on every way out, a cancelled await included.
  Listeners listeners;
  struct CloseOnExit {
    Listeners* listeners;
    ~CloseOnExit() {
      std::error_code ignored;
      for (const auto& listener : *listeners) listener->close(ignored);
    }
  } close_on_exit{&listeners};

  auto v4 = std::make_shared<tcp::acceptor>(ex);
  if (const auto ec = listen_on(*v4, {asio::ip::address_v4::loopback(), 0})) {
    co_return std::unexpected(fmt::format("could not start the sign-in listener: {}", ec.message()));
  }
  listeners.push_back(v4);
  std::error_code ec;
  const auto local = v4->local_endpoint(ec);
  if (ec) co_return std::unexpected(fmt::format("sign-in listener failed: {}", ec.message()));
  const std::uint16_t port = local.port();

  // The browser may resolve localhost to ::1; without it the IPv4 listener serves alone.
  auto v6 = std::make_shared<tcp::acceptor>(ex);
  if (!listen_on(*v6, {asio::ip::address_v6::loopback(), port})) listeners.push_back(v6);

  const std::string redirect_uri = fmt::format("http://localhost:{}", port);
  const auto pkce = new_pkce_pair();
  const auto state_bytes = random_uuid_bytes();
  if (!pkce || !state_bytes) co_return std::unexpected(std::string("Entra sign-in failed: no secure random source"));
  std::string state;
  for (std::size_t i = 0; i < state_bytes->size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) state.push_back('-');
    state += fmt::format("{:02x}", (*state_bytes)[i]);
  }
  std::optional<std::string> login_hint;
  if (const auto hint = util::trim_unicode(profile.username); !hint.empty()) login_hint = std::string(hint);

  const std::string url = authorize_url(settings, effective_tenant(profile.tenant_id),
                                        effective_client_id(profile.client_id), redirect_uri, state, pkce->challenge,
                                        login_hint);
  auto opened = settings.open_browser ? settings.open_browser(url) : platform::launch_browser(url);
  if (!opened) co_return std::unexpected(fmt::format("could not open a browser for Entra sign-in: {}", opened.error()));

  asio::steady_timer deadline(ex, settings.sign_in_timeout);
  ReceiverLimits limits;
  limits.read_deadline = settings.redirect_read_deadline;
  std::variant<std::expected<std::string, std::string>, std::monostate> waited;
  try {
    waited = co_await (wait_for_redirect(listeners, state, limits) || deadline.async_wait(asio::use_awaitable));
  } catch (const asio::multiple_exceptions& cancelled) {
    // Both sides ended by the caller's cancellation: report it as one.
    std::rethrow_exception(cancelled.first_exception());
  }
  if (util::second_won(waited)) {
    co_return std::unexpected(std::string("Entra sign-in timed out — no response from the browser"));
  }
  auto& code = std::get<0>(waited);
  if (!code) co_return std::unexpected(std::move(code.error()));
  co_return co_await exchange_code(profile, std::move(*code), redirect_uri, pkce->verifier, settings);
}

}  // namespace ostrafel::aad
