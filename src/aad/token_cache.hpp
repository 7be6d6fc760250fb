#pragma once
// The last access token of each connection id, in memory, until shortly
// before it expires; and store_tokens, through which every fresh token set
// passes (its refresh token into the credential store, its access token into
// the cache).

#include "src/aad/boot_clock.hpp"
#include "src/aad/settings.hpp"
#include "src/aad/token_endpoint.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::aad {

// A cached token is served only while more than this is left of it.
inline constexpr std::chrono::seconds kTokenExpiryMargin{300};

// One map behind one plain lock, held for a single lookup, insert or removal.
// An operation that fails while holding the lock makes the cache unusable for
// good: lookups miss, inserts and removals do nothing. The cache only saves
// work, so that never fails a connection.
class TokenCache {
 public:
  // A copy of the id's token while more than kTokenExpiryMargin is left at
  // `now`; a miss leaves the entry in place.
  std::optional<std::string> lookup(std::string_view id, BootClock::time_point now) const;
  void insert(std::string_view id, std::string access_token, BootClock::time_point expires_at);
  void remove(std::string_view id);

 private:
  struct CachedToken {
    std::string access_token;
    BootClock::time_point expires_at;
  };
  mutable std::mutex mutex_;
  mutable bool unusable_ = false;
  std::map<std::string, CachedToken, std::less<>> entries_;
};

// The one cache of the process.
TokenCache& process_token_cache();

// The cache and the clock that `settings` names (the process cache and
// BootClock by default).
TokenCache& cache_of(const EntraSettings& settings);
BootClock::time_point now_of(const EntraSettings& settings);

std::optional<std::string> cached_access_token(std::string_view id, const EntraSettings& settings);

// Writes the refresh token (when the set has one) to "conn:{id}:aad_refresh",
// then caches the access token; returns it. A failed credential write is the
// result, unchanged, and leaves the cache as it was.
asio::awaitable<std::expected<std::string, std::string>> store_tokens(std::string id, TokenSet tokens,
                                                                      const EntraSettings& settings);

// Drops the id's cached access token, so that the next connect refreshes; for
// a token that the server refused at login, and for forget_tokens.
void drop_cached_token(std::string_view id);
void drop_cached_token(std::string_view id, const EntraSettings& settings);

}  // namespace ostrafel::aad
