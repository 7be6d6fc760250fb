#include "src/aad/token_cache.hpp"

#include "src/platform/credential_store.hpp"
#include "src/util/runtime.hpp"

namespace ostrafel::aad {

std::optional<std::string> TokenCache::lookup(std::string_view id, BootClock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (unusable_) return std::nullopt;
  try {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.expires_at <= now) return std::nullopt;
    if (it->second.expires_at - now <= kTokenExpiryMargin) return std::nullopt;
    return it->second.access_token;
  } catch (...) {
    unusable_ = true;
    return std::nullopt;
  }
}

void TokenCache::insert(std::string_view id, std::string access_token, BootClock::time_point expires_at) {
  std::lock_guard lock(mutex_);
  if (unusable_) return;
  try {
    entries_.insert_or_assign(std::string(id), CachedToken{std::move(access_token), expires_at});
  } catch (...) {
    unusable_ = true;
  }
}

void TokenCache::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (unusable_) return;
  try {
    if (const auto it = entries_.find(id); it != entries_.end()) entries_.erase(it);
  } catch (...) {
    unusable_ = true;
  }
}

TokenCache& process_token_cache() {
  static TokenCache cache;
  return cache;
}

TokenCache& cache_of(const EntraSettings& settings) {
  return settings.cache ? *settings.cache : process_token_cache();
}

BootClock::time_point now_of(const EntraSettings& settings) {
  return settings.now ? settings.now() : BootClock::now();
}

std::optional<std::string> cached_access_token(std::string_view id, const EntraSettings& settings) {
  return cache_of(settings).lookup(id, now_of(settings));
}

asio::awaitable<std::expected<std::string, std::string>> store_tokens(std::string id, TokenSet tokens,
                                                                      const EntraSettings& settings) {
  if (tokens.refresh_token) {
    auto write = [account = platform::refresh_token_account(id), secret = std::move(*tokens.refresh_token)] {
      return platform::keychain_set(platform::kCredentialService, account, secret);
    };
    auto written = co_await util::run_blocking(*settings.blocking, std::move(write));
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  const auto expires_at = expiry_after(now_of(settings), tokens.expires_in);
  cache_of(settings).insert(id, tokens.access_token, expires_at);
  co_return std::move(tokens.access_token);
}

void drop_cached_token(std::string_view id) { process_token_cache().remove(id); }
void drop_cached_token(std::string_view id, const EntraSettings& settings) { cache_of(settings).remove(id); }

}  // namespace ostrafel::aad
