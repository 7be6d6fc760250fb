#pragma once
// The Microsoft Entra tenant and client id of a connection profile: their
// defaults, and the rule that turns a stored or typed value into the one the
// sign-in uses (surrounding Unicode white space removed; blank means default).

#include <string>
#include <string_view>

namespace ostrafel::aad {

// The public client id that Microsoft registers for the Azure command-line
// tools; the client id of every profile that names none.
inline constexpr std::string_view kDefaultClientId = "04b07795-8ddb-461a-bbee-02f9e1bf7b46";

// "common": the tenant of a profile that names none.
std::string default_tenant();

// kDefaultClientId as a new text.
std::string default_client_id();

// `tenant` without surrounding white space, or "common" when nothing is left.
// Letter case and inner characters stay as they are.
std::string effective_tenant(std::string_view tenant);

// `client_id` without surrounding white space, or the default client id when
// nothing is left. Not checked for GUID syntax.
std::string effective_client_id(std::string_view client_id);

}  // namespace ostrafel::aad
