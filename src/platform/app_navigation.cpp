#include "src/platform/app_navigation.hpp"

#include "src/platform/app_answer.hpp"

#include <fmt/format.h>
#include <glib.h>

namespace ostrafel::platform {

std::string app_page_address(std::string_view page) { return fmt::format("{}://{}/{}", kAppScheme, kAppHost, page); }

NavigationVerdict judge_navigation(std::string_view uri, bool new_window, std::string_view page_address) {
  const std::string text(uri);
  const char* scheme = g_uri_peek_scheme(text.c_str());  // lower case, interned
  const std::string_view lower = scheme ? scheme : "";
  if (lower == "blob" || lower == "data") return NavigationVerdict::download;
  if (!new_window && uri == page_address) return NavigationVerdict::allow;
  return NavigationVerdict::refuse;
}

}  // namespace ostrafel::platform
