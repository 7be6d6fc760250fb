/*
 * Turns a TdsConfig into what a connect needs: an address to dial and the name that TLS checks the
 * certificate against. Both start from config_host_name, so a missing host or "." becomes
 * "localhost" in each of them. tls_server_name sorts that host into DNS name, IP address or
 * neither, and only in the last case does the trust setting decide between a placeholder and an
 * error.
 */
#include "tds/client/config.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

namespace ostrafel::tds {
namespace {

// The certificate is not looked at under TrustAll, so any well-formed name
// serves for a host that is no DNS name (an instance path, a name with a
// space, ...).
constexpr const char* k_placeholder_server_name = "tds-server.invalid";

bool is_ip_address(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

const char* encryption_level_name(EncryptionLevel level) {
  switch (level) {
    case EncryptionLevel::Off: return "Off";
    case EncryptionLevel::On: return "On";
    case EncryptionLevel::NotSupported: return "NotSupported";
    case EncryptionLevel::Required: return "Required";
  }
  return "?";
}

TdsAuthMethod auth_sql_server(std::string_view user, std::string_view password) {
  return SqlServerLogin{std::string(user), std::string(password)};
}

std::expected<void, TdsError> TdsConfig::trust_cert() {
  // Only a CA file blocks the change; trust_cert_ca has no such test, so a CA file set after
  // TrustAll replaces it.
  if (std::holds_alternative<TrustCaFile>(trust)) {
    return std::unexpected(
        TdsError::io(IoErrorKind::InvalidInput, "'trust_cert' and 'trust_cert_ca' are mutual exclusive! Only use one."));
  }
  trust = TrustAll{};
  return {};
}

std::string config_host_name(const TdsConfig& config) {
  if (!config.host || *config.host == ".") return "localhost";
  return *config.host;
}

std::string config_address(const TdsConfig& config) {
  const std::uint16_t port = config.port ? *config.port : config.instance_name ? 1434 : 1433;
  return fmt::format("{}:{}", config_host_name(config), port);
}

bool is_valid_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  bool all_numeric_last = true;
  std::size_t start = 0;
  // The test is <= so that an empty label after a final dot is still seen: "a.." loses one dot
  // above, and the other leaves an empty label at start == size, which is refused.
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    all_numeric_last = true;
    for (char c : label) {
      if (!is_label_char(c)) return false;
      if (c < '0' || c > '9') all_numeric_last = false;
    }
    start = end + 1;
  }
  // A last label of digits only would make the name read as an address.
  return !all_numeric_last;
}

std::expected<TlsServerName, TdsError> tls_server_name(const TdsConfig& config) {
  std::string host = config_host_name(config);
  // An IP address cannot be taken for a DNS name here: IPv4 fails on its numeric last label, IPv6
  // on its colons. Both reach the next test.
  if (is_valid_dns_name(host)) return TlsServerName{std::move(host), false};
  if (is_ip_address(host)) return TlsServerName{std::move(host), true};
  if (std::holds_alternative<TrustAll>(config.trust)) return TlsServerName{k_placeholder_server_name, false};
  return std::unexpected(TdsError::tls("invalid dns name"));
}

}  // namespace ostrafel::tds
