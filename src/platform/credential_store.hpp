#pragma once
// Secrets (connection passwords, Entra refresh tokens) in the desktop's
// credential store, the Secret Service (gnome-keyring, KWallet) reached
// through libsecret. An entry is named by a service and an account text.
// There is no other place for a secret: when no Secret Service can be
// reached, the operations fail and nothing is written anywhere else.
//
// The functions block (D-Bus round trips): call them on the blocking pool.

#include <expected>
#include <string>
#include <string_view>

namespace ostrafel::platform {

// The service of every entry the program writes.
inline constexpr std::string_view kCredentialService = "ostrafel";

// "conn:{id}": the account of a connection's password.
std::string password_account(std::string_view connection_id);
// "conn:{id}:aad_refresh": the account of a connection's Entra refresh token.
std::string refresh_token_account(std::string_view connection_id);

// Largest account, in UTF-8 bytes, and largest secret, in bytes counted as
// UTF-16 (two per code unit); both are checked before the store is called.
inline constexpr std::size_t kMaxAccountBytes = 513;
inline constexpr std::size_t kMaxSecretUtf16Bytes = 65536;

// The secret exactly as stored. Failures:
//   "keychain: {}"  the entry cannot be formed (account too long, a NUL);
//   "no saved password for this connection — edit it and re-enter the
//    password ({})"  any failure of the read, a missing entry included
//   ("No matching entry found in secure storage").
std::expected<std::string, std::string> keychain_get(std::string_view service, std::string_view account);

// Stores `secret`, replacing an entry of the same service and account.
// Failures: "keychain: {}" (entry cannot be formed, or a NUL in the secret),
// "keychain store failed: {}" (secret over its limit, or the store failed).
std::expected<void, std::string> keychain_set(std::string_view service, std::string_view account,
                                              std::string_view secret);

// Removes the entry; every failure, a missing entry included, is ignored.
void keychain_delete(std::string_view service, std::string_view account);

}  // namespace ostrafel::platform
