#include "src/aad/profile_ids.hpp"

#include "src/util/utf.hpp"

namespace ostrafel::aad {
namespace {

std::string trimmed_or(std::string_view text, std::string fallback) {
  const std::string_view t = util::trim_unicode(text);
  return t.empty() ? fallback : std::string(t);
}

}  // namespace

std::string default_tenant() { return "common"; }

std::string default_client_id() { return std::string(kDefaultClientId); }

std::string effective_tenant(std::string_view tenant) { return trimmed_or(tenant, default_tenant()); }

std::string effective_client_id(std::string_view client_id) {
  return trimmed_or(client_id, default_client_id());
}

}  // namespace ostrafel::aad
