#pragma once
// The interactive browser sign-in: the authorization-code flow with PKCE of a
// public client, with the redirect coming back to a loopback listener.

#include "src/aad/settings.hpp"
#include "src/aad/token_endpoint.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

namespace ostrafel::aad {

struct PkcePair {
  std::string verifier;   // 43 base64url characters
  std::string challenge;  // base64url(SHA-256(verifier)), 43 characters
};

// A fresh pair from 32 bytes of the system's secure random source (two
// version-4 UUIDs); none when that source fails.
std::optional<PkcePair> new_pkce_pair();

// Unpadded base64url (RFC 4648 section 5).
std::string base64url(std::string_view bytes);

std::string authorize_url(const EntraSettings& settings, std::string_view tenant, std::string_view client_id,
                          std::string_view redirect_uri, std::string_view state, std::string_view code_challenge,
                          const std::optional<std::string>& login_hint);

// Listens on 127.0.0.1 (and ::1 when it can be bound) on a port of the
// system's choice, opens the browser on the authorize URL, waits for the
// redirect within settings.sign_in_timeout and exchanges the code. The
// listeners close on every way out, a cancelled await included.
asio::awaitable<std::expected<TokenSet, std::string>> interactive_sign_in(const store::ConnectionInfo& profile,
                                                                          const EntraSettings& settings);

}  // namespace ostrafel::aad
