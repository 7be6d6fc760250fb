#pragma once
// The records the user saves: connection profiles and snippets, and the
// requests with which the page saves them. Plain values; copying one copies
// every field. Their JSON forms are in record_json.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::store {

// The kind of database. The numbers are fixed: they index the default port
// table and the connection variants.
enum class DbKind : std::uint8_t {
  SqlServer = 0,
  Postgres = 1,
  MySql = 2,
  Sqlite = 3,
};
inline constexpr std::string_view kDbKindNames[] = {"sqlserver", "postgres", "mysql", "sqlite"};

// How a SQL Server profile signs in.
enum class AuthMethod : std::uint8_t {
  Sql = 0,             // user name and password
  AadInteractive = 1,  // Microsoft Entra sign-in through the browser
};
inline constexpr std::string_view kAuthMethodNames[] = {"sql", "aad_interactive"};

// The JSON name of a value ("postgres", "aad_interactive").
std::string_view to_name(DbKind kind);
std::string_view to_name(AuthMethod method);

// A saved connection profile, without its password (that lives in the
// credential store under the profile's id).
struct ConnectionInfo {
  std::string id;
  std::string name;
  DbKind kind = DbKind::SqlServer;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  bool encrypt = false;
  AuthMethod auth_method = AuthMethod::Sql;
  std::string tenant_id;
  std::string client_id;
  std::optional<std::string> file_path;
  std::optional<std::string> color;

  friend bool operator==(const ConnectionInfo&, const ConnectionInfo&) = default;
};

// What the page sends to save or test a profile: the profile's fields, an
// optional id (none: a new profile), an optional port (none: the kind's
// default) and the password (empty: keep the stored one).
struct SaveConnectionRequest {
  std::optional<std::string> id;
  std::string name;
  DbKind kind = DbKind::SqlServer;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string database;
  std::string username;
  std::string password;
  bool encrypt = false;
  AuthMethod auth_method = AuthMethod::Sql;
  std::string tenant_id;
  std::string client_id;
  std::optional<std::string> file_path;
  std::optional<std::string> color;
};

// A saved snippet: the editor expands `abbreviation` into `expansion` on Tab.
struct Snippet {
  std::string id;
  std::string abbreviation;
  std::string description;
  std::string expansion;

  friend bool operator==(const Snippet&, const Snippet&) = default;
};

struct SaveSnippetRequest {
  std::optional<std::string> id;  // none: a new snippet
  std::string abbreviation;
  std::string description;
  std::string expansion;
};

}  // namespace ostrafel::store
