#include "src/platform/credential_store.hpp"

#include "src/util/utf.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <memory>
#include <optional>

namespace ostrafel::platform {
namespace {

// Entries carry the attributes "service" and "account". Lookups and removals
// match those two alone, so an entry is found whichever client wrote it.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.ostrafel.Credential";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

std::string longer_than_limit(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

// Attribute texts go to D-Bus as C strings that must be UTF-8: a NUL would cut
// them short, and GLib refuses bytes that are not UTF-8.
std::optional<std::string> text_problem(std::string_view attribute, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return fmt::format("Attribute '{}' contains a NUL character", attribute);
  }
  if (!util::is_valid_utf8(text)) return fmt::format("Attribute '{}' is not valid UTF-8", attribute);
  return std::nullopt;
}

// Why the entry of (service, account) cannot be formed, if it cannot.
std::optional<std::string> entry_problem(std::string_view service, std::string_view account) {
  if (account.size() > kMaxAccountBytes) return longer_than_limit("user", kMaxAccountBytes);
  if (auto p = text_problem("user", account)) return p;
  return text_problem("service", service);
}

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte
    units += b >= 0xF0 ? 2 : 1;        // four-byte forms need a surrogate pair
  }
  return units;
}

// No session bus, no Secret Service on it, or the bus went away: the store
// is out of reach rather than failing.
bool is_unreachable(const GError* e) {
  if (e->domain == G_SPAWN_ERROR) return true;  // D-Bus autolaunch could not run
  if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_DBUS_ERROR && e->code != G_IO_ERROR_CANCELLED;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY: return true;
      default: return false;
    }
  }
  return false;
}

std::string store_failure(const GError* e) {
  const char* message = e->message != nullptr ? e->message : "unknown error";
  if (is_unreachable(e)) return fmt::format("Couldn't access platform secure storage: {}", message);
  return fmt::format("Platform secure storage failure: {}", message);
}

std::string no_saved_password(std::string_view cause) {
  return fmt::format("no saved password for this connection \u2014 edit it and re-enter the password ({})", cause);
}

bool is_locked(const GError* e) { return g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED); }

struct ListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ListFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

}  // namespace

std::string password_account(std::string_view connection_id) { return fmt::format("conn:{}", connection_id); }

std::string refresh_token_account(std::string_view connection_id) {
  return fmt::format("conn:{}:aad_refresh", connection_id);
}

std::expected<std::string, KeychainReadError> keychain_read(std::string_view service, std::string_view account) {
  using Kind = KeychainReadError::Kind;
  if (auto problem = entry_problem(service, account)) {
    return std::unexpected(KeychainReadError{Kind::Other, fmt::format("keychain: {}", *problem)});
  }
  const std::string svc(service);
  const std::string acc(account);
  AttributesPtr attributes(
      secret_attributes_build(credential_schema(), "service", svc.c_str(), "account", acc.c_str(), nullptr));
  // Locked entries are listed but not unlocked: unlocking may wait on a
  // password prompt for as long as nobody answers it, and a locked keyring
  // is reported as such instead.
  GError* raw_error = nullptr;
  ItemListPtr items(secret_service_search_sync(nullptr, credential_schema(), attributes.get(),
                                               static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                                              SECRET_SEARCH_LOAD_SECRETS),
                                               nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (error) {
    g_dbus_error_strip_remote_error(error.get());  // the message alone, as the other calls give it
    if (is_locked(error.get())) return std::unexpected(KeychainReadError{Kind::Locked, std::string(kKeyringLocked)});
    if (is_unreachable(error.get())) {
      return std::unexpected(
          KeychainReadError{Kind::Unreachable, fmt::format("{} ({})", kNoKeyring, store_failure(error.get()))});
    }
    return std::unexpected(KeychainReadError{Kind::Other, no_saved_password(store_failure(error.get()))});
  }
  bool locked = false;
  for (GList* i = items.get(); i != nullptr; i = i->next) {
    auto* item = static_cast<SecretItem*>(i->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    ValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    if (!util::is_valid_utf8(secret)) {
      return std::unexpected(KeychainReadError{Kind::Other, no_saved_password("Data is not UTF-8 encoded")});
    }
    return secret;
  }
  if (locked) return std::unexpected(KeychainReadError{Kind::Locked, std::string(kKeyringLocked)});
  return std::unexpected(
      KeychainReadError{Kind::Missing, no_saved_password("No matching entry found in secure storage")});
}

std::expected<std::string, std::string> keychain_get(std::string_view service, std::string_view account) {
  auto read = keychain_read(service, account);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

std::expected<void, std::string> keychain_set(std::string_view service, std::string_view account,
                                              std::string_view secret) {
  if (auto problem = entry_problem(service, account)) return std::unexpected(fmt::format("keychain: {}", *problem));
  if (auto problem = text_problem("password", secret)) return std::unexpected(fmt::format("keychain: {}", *problem));
  if (2 * utf16_units(secret) > kMaxSecretUtf16Bytes) {
    return std::unexpected(fmt::format("keychain store failed: {}",
                                       longer_than_limit("password encoded as UTF-16", kMaxSecretUtf16Bytes)));
  }
  const std::string svc(service);
  const std::string acc(account);
  const std::string label = fmt::format("{}.{}", account, service);
  ValuePtr value(secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  const gboolean stored =
      secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                        nullptr, &raw_error, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) {
    if (is_locked(error.get())) return std::unexpected(fmt::format("keychain store failed: {}", kKeyringLocked));
    return std::unexpected(fmt::format("keychain store failed: {}", store_failure(error.get())));
  }
  if (!stored) return std::unexpected(std::string("keychain store failed: Platform secure storage failure: not stored"));
  return {};
}

void keychain_delete(std::string_view service, std::string_view account) {
  if (entry_problem(service, account)) return;
  const std::string svc(service);
  const std::string acc(account);
  GError* raw_error = nullptr;
  secret_password_clear_sync(credential_schema(), nullptr, &raw_error, "service", svc.c_str(), "account", acc.c_str(),
                             nullptr);
  ErrorPtr error(raw_error);  // ignored, like a missing entry
}

}  // namespace ostrafel::platform
