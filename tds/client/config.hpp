#pragma once
// TdsConfig: everything one SQL Server connection needs to know before it
// connects: where, which database, how to log in, which PRELOGIN encryption
// level to ask for and how to trust the server's certificate.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "tds/error.hpp"

namespace ostrafel::tds {

// The PRELOGIN ENCRYPTION byte.
enum class EncryptionLevel : std::uint8_t {
  Off = 0,
  On = 1,
  NotSupported = 2,
  Required = 3,
};

const char* encryption_level_name(EncryptionLevel level);

// A SQL Server login: user name and password, sent in LOGIN7.
struct SqlServerLogin {
  std::string user;
  std::string password;
};
// A Microsoft Entra access token, sent through LOGIN7's FEDAUTH feature.
struct AadToken {
  std::string token;
};
struct NoAuth {};

using TdsAuthMethod = std::variant<NoAuth, SqlServerLogin, AadToken>;

// Copies of both texts, as they are (no trimming, no check).
TdsAuthMethod auth_sql_server(std::string_view user, std::string_view password);

// How the server certificate is checked.
struct TrustPlatformRoots {};  // the system's roots, chain and name checked (the default)
struct TrustAll {};            // no check at all; nothing in the application sets it
struct TrustCaFile {           // exactly one CA certificate from a .pem, .crt or .der file
  std::string path;
};
using TrustConfig = std::variant<TrustPlatformRoots, TrustAll, TrustCaFile>;

// The TDS exchange of a connect (PRELOGIN, TLS, LOGIN7 and its answer) must
// end within this time.
inline constexpr std::chrono::seconds k_login_timeout{30};

struct TdsConfig {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> database;
  std::optional<std::string> instance_name;
  std::optional<std::string> application_name;
  TrustConfig trust = TrustPlatformRoots{};
  TdsAuthMethod auth = NoAuth{};
  bool readonly = false;
  EncryptionLevel encryption = EncryptionLevel::Required;
  std::chrono::milliseconds login_timeout = k_login_timeout;

  // Trust the server certificate without validation. Refused (and nothing
  // changed) when a CA file is set.
  std::expected<void, TdsError> trust_cert();
  void trust_cert_ca(std::string path) { trust = TrustCaFile{std::move(path)}; }
};

// "{host}:{port}": "localhost" for no host or "."; the port, else 1434 with
// an instance name, else 1433.
std::string config_address(const TdsConfig& config);
// The host, or "localhost" for no host or ".".
std::string config_host_name(const TdsConfig& config);

// The name TLS checks the certificate against: a DNS name or an IP address
// (IP addresses are checked as addresses, not names).
struct TlsServerName {
  std::string name;
  bool is_ip = false;
};
// The host name; an IP address as such; for a host that is neither, a
// placeholder under TrustAll and otherwise the Tls error "invalid dns name".
std::expected<TlsServerName, TdsError> tls_server_name(const TdsConfig& config);

bool is_valid_dns_name(std::string_view name);

}  // namespace ostrafel::tds
