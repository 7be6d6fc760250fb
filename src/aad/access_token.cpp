#include "src/aad/access_token.hpp"

#include "src/aad/interactive_sign_in.hpp"
#include "src/aad/token_cache.hpp"
#include "src/aad/token_endpoint.hpp"
#include "src/platform/credential_store.hpp"
#include "src/util/runtime.hpp"
#include "src/util/utf.hpp"

namespace ostrafel::aad {

asio::awaitable<std::expected<std::string, std::string>> entra_access_token(store::ConnectionInfo profile,
                                                                            EntraSettings settings) {
  if (settings.blocking == nullptr) {
    co_return std::unexpected(std::string("Entra sign-in failed: no thread pool for the sign-in"));
  }
  if (auto cached = cached_access_token(profile.id, settings)) co_return std::move(*cached);

  auto read = [account = platform::refresh_token_account(profile.id)] {
    return platform::keychain_get(platform::kCredentialService, account);
  };
  auto stored = co_await util::run_blocking(*settings.blocking, std::move(read));
  // A failed read, a missing entry and a blank token all mean: no refresh token.
  if (stored && !util::trim_unicode(*stored).empty()) {
    auto renewed = co_await refresh_grant(profile, std::move(*stored), settings);
    if (renewed) co_return co_await store_tokens(profile.id, std::move(*renewed), settings);
  }

  auto signed_in = co_await interactive_sign_in(profile, settings);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  co_return co_await store_tokens(profile.id, std::move(*signed_in), settings);
}

}  // namespace ostrafel::aad
