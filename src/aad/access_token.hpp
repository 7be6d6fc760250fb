#pragma once
// The one entry point of the sign-in for the connection code: the access
// token of a SQL Server profile that signs in with Microsoft Entra, from the
// cache, from the stored refresh token, or through the browser.

#include "src/aad/settings.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

namespace ostrafel::aad {

// Tries, in this order: the cached token of profile.id; the refresh token
// stored under "conn:{id}:aad_refresh" (its failures are silent); the browser
// sign-in. Every fresh token set goes through store_tokens. The error text is
// meant for the user as it is. Cancelling the await ends a browser wait at
// once (listeners closed, nothing stored) and stops a token request.
asio::awaitable<std::expected<std::string, std::string>> entra_access_token(store::ConnectionInfo profile,
                                                                            EntraSettings settings);

}  // namespace ostrafel::aad
