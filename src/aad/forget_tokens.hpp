#pragma once
// Forgetting a connection's Microsoft Entra tokens, when its profile is
// removed or stops signing in through Entra.

#include <string_view>

namespace ostrafel::aad {

struct EntraSettings;

// Drops the connection's cached access token, then deletes the refresh token
// stored for it. Every failure, a
// missing token included, is ignored. Blocks on the credential store: call it
// on the blocking pool.
void forget_tokens(std::string_view connection_id);
// The same, with the cache that `settings` names.
void forget_tokens(std::string_view connection_id, const EntraSettings& settings);

}  // namespace ostrafel::aad
