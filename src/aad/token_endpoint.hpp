#pragma once
// The two OAuth 2.0 token requests of the sign-in (refresh token and
// authorization code with its PKCE verifier), posted as a form to the v2.0
// token endpoint of the profile's tenant, and the judgement of the reply.

#include "src/aad/query_text.hpp"
#include "src/aad/settings.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::aad {

inline constexpr std::uint64_t kDefaultTokenLifetime = 3600;
// A token reply larger than this is refused unread.
inline constexpr std::size_t kMaxTokenReplyBytes = 1 << 20;

struct TokenSet {
  std::string access_token;                  // never empty
  std::optional<std::string> refresh_token;  // never empty when present
  std::uint64_t expires_in = kDefaultTokenLifetime;
};

// "{authority}/{tenant}/oauth2/v2.0/token", the tenant encoded as one path
// segment (a real tenant, a GUID or a domain, stays as it is).
std::string token_endpoint_url(const EntraSettings& settings, std::string_view tenant);

// Judges a reply: an unreadable body, an error member, a failed status, a
// missing access token, in that order.
std::expected<TokenSet, std::string> parse_token_response(bool status_ok, std::string_view body);

// Posts `form` to the tenant's token endpoint on a blocking thread; the
// transfer stops when the await is cancelled.
asio::awaitable<std::expected<TokenSet, std::string>> request_token(std::string tenant, QueryPairs form,
                                                                    const EntraSettings& settings);

// Trades a stored refresh token (sent exactly as stored) for new tokens.
asio::awaitable<std::expected<TokenSet, std::string>> refresh_grant(const store::ConnectionInfo& profile,
                                                                    std::string refresh_token,
                                                                    const EntraSettings& settings);

// Trades the code of a browser sign-in for tokens.
asio::awaitable<std::expected<TokenSet, std::string>> exchange_code(const store::ConnectionInfo& profile,
                                                                    std::string code, std::string redirect_uri,
                                                                    std::string verifier,
                                                                    const EntraSettings& settings);

}  // namespace ostrafel::aad
