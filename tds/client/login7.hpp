#pragma once
// LOGIN7: the login message, with a SQL Server login or an access token in
// the FEDAUTH feature extension.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrafel::tds {

struct FedAuthLogin {
  std::string token;
  bool echo = false;  // the server's FEDAUTHREQUIRED answer
  std::optional<std::array<std::uint8_t, 32>> nonce;
};

struct LoginMessage {
  std::uint32_t tds_version = 0x74000004;
  std::uint32_t packet_size = 4096;
  std::uint32_t client_prog_version = 0;
  std::uint32_t client_pid = 0;
  std::uint32_t connection_id = 0;
  std::uint8_t option_flags_1 = 0x60;  // USE DB ON notices, initial database must open
  std::uint8_t option_flags_2 = 0x03;  // initial language must be set, ODBC behaviour
  std::uint8_t type_flags = 0x00;      // 0x20: read-only intent
  std::uint8_t option_flags_3 = 0x08;  // unknown collations handled; 0x10: feature extension
  std::int32_t client_timezone = 0;
  std::uint32_t client_lcid = 0;
  std::string hostname;
  std::string username;
  std::string password;
  std::string app_name = "quarlind";
  std::string server_name;
  std::string db_name;
  std::optional<std::vector<std::uint8_t>> integrated_security;
  std::optional<FedAuthLogin> fed_auth;
};

inline constexpr std::uint8_t k_option_flags_3_extension = 0x10;
inline constexpr std::uint8_t k_type_flags_readonly_intent = 0x20;

inline LoginMessage new_login_message() { return LoginMessage{}; }

void set_readonly_intent(LoginMessage& m, bool readonly);

// Appends the whole LOGIN7 message. Texts are taken as UTF-8; the password
// is scrambled as LOGIN7 requires. Cannot fail: a text that is not UTF-8 is
// sent with U+FFFD for its ill-formed bytes.
void encode_login7(const LoginMessage& m, std::vector<std::uint8_t>& out);

}  // namespace ostrafel::tds
