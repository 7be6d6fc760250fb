/*
 * Keeps connection profiles in a JSON file and their passwords in the credential store. Saving or
 * removing one profile reads the whole list, edits it in memory and writes it back under one file
 * lock, so that two such writers cannot lose each other's edits; plain reads take no lock. A save
 * touches the credential store first and the file second, and undoes the first if the second
 * fails. A removal goes the other way round, file first.
 */
#include "src/store/connection_store.hpp"

#include "src/aad/forget_tokens.hpp"
#include "src/aad/profile_ids.hpp"
#include "src/platform/credential_store.hpp"
#include "src/store/record_json.hpp"
#include "src/store/store_files.hpp"
#include "src/util/utf.hpp"
#include "src/util/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>

namespace ostrafel::store {
namespace {

constexpr std::string_view kLabel = "connections";

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

bool is_blank(std::string_view text) { return util::trim_unicode(text).empty(); }

bool is_ascii_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Absent text gives the empty list, but text that does not parse is an error, so that a damaged
// file is not taken for an empty one and overwritten by the next save.
std::expected<std::vector<ConnectionInfo>, std::string> parse_connections(
    const std::optional<std::string>& text) {
  if (!text) return std::vector<ConnectionInfo>();
  auto list = deserialize_connection_list(*text);
  if (!list) return std::unexpected(fmt::format("parse connections: {}", list.error()));
  return list;
}

// Takes no lock itself. A caller that writes the list back must hold the file lock from this read
// to the save.
std::expected<std::vector<ConnectionInfo>, std::string> load_locked() {
  auto text = read_store_file(kConnectionsFile, kLabel);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_connections(*text);
}

std::expected<void, std::string> save_locked(const StoreFileLock& lock, const std::vector<ConnectionInfo>& list) {
  return write_store_file(lock, kLabel, serialize_connection_list_pretty(list));
}

std::expected<std::string, std::string> new_id() {
  try {
    return util::new_uuid_v4();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("could not make a new connection id: {}", e.what()));
  }
}

// What step 4 of a save did to the credential store, so that a save that
// fails afterwards can put it back: a new profile's password would otherwise
// be owned by no profile, and an edited profile would keep a password its
// saved profile never had.
struct PasswordChange {
  bool stored = false;
  std::optional<std::string> previous;  // the secret it replaced, if any
};

// Step 4 of a save: store the password the request brings, or check that an
// existing profile may keep the stored one. SQLite profiles have none.
std::expected<PasswordChange, std::string> store_password(const SaveConnectionRequest& req, const std::string& id,
                                                          bool existing) {
  if (req.kind == DbKind::Sqlite) return PasswordChange{};
  const std::string account = platform::password_account(id);
  if (!req.password.empty()) {
    PasswordChange change{true, std::nullopt};
    if (existing) {
      // Read before keychain_set overwrites it, as undo_password needs it to restore.
      if (auto old = platform::keychain_get(platform::kCredentialService, account)) change.previous = std::move(*old);
    }
    if (auto set = platform::keychain_set(platform::kCredentialService, account, req.password); !set) {
      return std::unexpected(std::move(set.error()));
    }
    return change;
  }
  // An empty password on an existing profile leaves the stored one alone. A new profile must bring
  // one only when it signs in with Sql.
  if (req.auth_method == AuthMethod::Sql && !existing) {
    return std::unexpected(std::string("password is required for a new connection"));
  }
  return PasswordChange{};
}

// Writes the previous secret back if one was recorded, else deletes the new one. The result is
// ignored because the caller is already returning the error that made the save fail.
void undo_password(const PasswordChange& change, const std::string& id) {
  if (!change.stored) return;
  const std::string account = platform::password_account(id);
  if (change.previous) {
    [[maybe_unused]] auto ignored = platform::keychain_set(platform::kCredentialService, account, *change.previous);
  } else {
    platform::keychain_delete(platform::kCredentialService, account);
  }
}

// The request's password is not copied: the profile ends up in the JSON file, the password only in
// the credential store.
ConnectionInfo profile_from(const SaveConnectionRequest& req, std::string id) {
  ConnectionInfo p;
  p.id = std::move(id);
  p.name = trimmed(req.name);
  p.kind = req.kind;
  p.host = trimmed(req.host);
  // A port in the request is kept as it is, even 0; only an absent one takes the default, such as
  // 5432 for PostgreSQL.
  p.port = req.port ? *req.port : default_port_for_kind(req.kind);
  p.database = req.kind == DbKind::Sqlite ? std::string() : trimmed(req.database);  // a file has no database name
  p.username = trimmed(req.username);
  p.encrypt = req.encrypt;
  p.auth_method = req.auth_method;
  p.tenant_id = aad::effective_tenant(req.tenant_id);
  p.client_id = aad::effective_client_id(req.client_id);
  if (req.file_path && !is_blank(*req.file_path)) p.file_path = trimmed(*req.file_path);
  p.color = normalize_color(req.color);
  return p;
}

}  // namespace

std::uint16_t default_port_for_kind(DbKind kind) {
  // Indexed by the number of the DbKind value, so the order must match the enum, and a new kind
  // needs an entry here or the index runs past the end.
  static constexpr std::uint16_t kPorts[] = {1433, 5432, 3306, 0};
  return kPorts[static_cast<std::size_t>(kind)];
}

// For example, " ABC " is trimmed and lower-cased to "abc", gets its "#" and then has each digit
// doubled to "#aabbcc"; "#12345" has five digits and gives none.
std::optional<std::string> normalize_color(const std::optional<std::string>& color) {
  if (!color) return std::nullopt;
  // Only ASCII letters can end up in a kept colour, and no other character
  // lower-cases to an ASCII hex digit, "#", "none" or "null": ASCII lower
  // casing decides exactly as the full Unicode mapping would.
  std::string c = trimmed(*color);
  std::transform(c.begin(), c.end(), c.begin(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  });
  if (c.empty() || c == "none" || c == "null") return std::nullopt;
  if (c.front() != '#') c.insert(c.begin(), '#');
  const std::string_view digits = std::string_view(c).substr(1);
  // A lone "#" passes this test, having no digits to fail it, and is turned away by the length
  // checks.
  if (!std::all_of(digits.begin(), digits.end(), is_ascii_hex)) return std::nullopt;
  if (digits.size() == 6) return c;
  if (digits.size() == 3) return fmt::format("#{0}{0}{1}{1}{2}{2}", digits[0], digits[1], digits[2]);
  return std::nullopt;
}

std::expected<std::vector<ConnectionInfo>, std::string> load_connections() { return load_locked(); }

std::expected<void, std::string> save_connections(const std::vector<ConnectionInfo>& list) {
  auto lock = lock_store_file(kConnectionsFile, kLabel);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return save_locked(*lock, list);
}

std::expected<ConnectionInfo, std::string> find_connection(std::string_view id) {
  auto list = load_connections();
  if (!list) return std::unexpected(std::move(list.error()));
  for (auto& p : *list) {
    if (p.id == id) return std::move(p);
  }
  return std::unexpected(fmt::format("unknown connection id: {}", id));
}

// The field checks and the id come first, so a bad request changes nothing. The password is stored
// before the file lock is taken; from there on a failure must leave through `fail`.
std::expected<ConnectionInfo, std::string> upsert_connection(const SaveConnectionRequest& req) {
  if (is_blank(req.name)) return std::unexpected(std::string("connection name is required"));
  if (req.kind == DbKind::Sqlite) {
    if (!req.file_path || is_blank(*req.file_path)) {
      return std::unexpected(std::string("database file path is required"));
    }
  } else if (is_blank(req.host)) {
    return std::unexpected(std::string("host is required"));
  }

  // Decided by the request alone: an id that the file does not hold still counts as existing here,
  // and its profile is appended below.
  const bool existing = req.id && !is_blank(*req.id);
  std::string id;
  if (existing) {
    id = *req.id;  // exactly as sent, surrounding spaces included
  } else {
    auto fresh = new_id();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    id = std::move(*fresh);
  }

  auto password = store_password(req, id, existing);
  if (!password) return std::unexpected(std::move(password.error()));
  auto fail = [&](std::string error) -> std::expected<ConnectionInfo, std::string> {
    undo_password(*password, id);
    return std::unexpected(std::move(error));
  };

  // The id is copied, not moved, as undo_password and the search below still need it.
  ConnectionInfo profile = profile_from(req, id);

  bool forget = false;
  {
    auto lock = lock_store_file(kConnectionsFile, kLabel);
    if (!lock) return fail(std::move(lock.error()));
    auto list = load_locked();
    if (!list) return fail(std::move(list.error()));

    // The old sign-in method must be read before the assignment below overwrites it.
    auto same_id = std::find_if(list->begin(), list->end(), [&](const ConnectionInfo& p) { return p.id == id; });
    // Only the sign-in method counts, not the kind.
    forget = same_id != list->end() && same_id->auth_method == AuthMethod::AadInteractive &&
             req.auth_method == AuthMethod::Sql;
    if (same_id != list->end()) {
      *same_id = profile;
    } else {
      list->push_back(profile);
    }
    if (auto saved = save_locked(*lock, *list); !saved) return fail(std::move(saved.error()));
  }
  if (forget) aad::forget_tokens(id);
  return profile;
}

std::expected<void, std::string> remove_connection(std::string_view id) {
  {
    // The profile goes first: if the file cannot be saved, its password and tokens are left alone.
    auto lock = lock_store_file(kConnectionsFile, kLabel);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto list = load_locked();
    if (!list) return std::unexpected(std::move(list.error()));
    std::erase_if(*list, [&](const ConnectionInfo& p) { return p.id == id; });
    if (auto saved = save_locked(*lock, *list); !saved) return std::unexpected(std::move(saved.error()));
  }
  platform::keychain_delete(platform::kCredentialService, platform::password_account(id));
  aad::forget_tokens(id);
  return {};
}

}  // namespace ostrafel::store
