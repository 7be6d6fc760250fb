#include "src/aad/forget_tokens.hpp"

#include "src/aad/token_cache.hpp"
#include "src/platform/credential_store.hpp"

namespace ostrafel::aad {

void forget_tokens(std::string_view connection_id) { forget_tokens(connection_id, EntraSettings{}); }

void forget_tokens(std::string_view connection_id, const EntraSettings& settings) {
  drop_cached_token(connection_id, settings);
  platform::keychain_delete(platform::kCredentialService, platform::refresh_token_account(connection_id));
}

}  // namespace ostrafel::aad
