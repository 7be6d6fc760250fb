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

// What a locked keyring answers: its entries can be neither read nor
// written until it is unlocked, and nothing here unlocks it.
inline constexpr std::string_view kKeyringLocked =
    "The keyring is locked: unlock it (for example with your desktop's password manager) and try again.";

// What a read says when no Secret Service answers on the session bus (the
// system's cause follows in parentheses): the password may well be saved.
inline constexpr std::string_view kNoKeyring =
    "No keyring answers (no Secret Service on the session bus): start your desktop's keyring and try again";

// Why a secret could not be read, for callers that treat a missing entry
// apart from a store that cannot answer.
struct KeychainReadError {
  enum class Kind {
    Missing,      // the store answered, and has no such entry
    Locked,       // the entry, or the collection it would be in, is locked
    Unreachable,  // no session bus or no Secret Service on it
    Other,        // the entry cannot be formed, the data is not UTF-8, another failure
  };
  Kind kind;
  std::string message;  // the text keychain_get gives
};

// The secret exactly as stored. Failures:
//   "keychain: {}"  the entry cannot be formed (account too long, a NUL);
//   kKeyringLocked  the entry is locked;
//   "{kNoKeyring} ({})"  no Secret Service can be reached;
//   "no saved password for this connection — edit it and re-enter the
//    password ({})"  any other failure of the read, a missing entry included
//   ("No matching entry found in secure storage").
std::expected<std::string, std::string> keychain_get(std::string_view service, std::string_view account);
// The same read, with the failure's kind.
std::expected<std::string, KeychainReadError> keychain_read(std::string_view service, std::string_view account);

// Stores `secret`, replacing an entry of the same service and account.
// Failures: "keychain: {}" (entry cannot be formed, or a NUL in the secret),
// "keychain store failed: {}" (secret over its limit, the store failed, or
// kKeyringLocked when the collection is locked).
std::expected<void, std::string> keychain_set(std::string_view service, std::string_view account,
                                              std::string_view secret);

// Removes the entry; every failure, a missing entry included, is ignored.
void keychain_delete(std::string_view service, std::string_view account);

}  // namespace ostrafel::platform
