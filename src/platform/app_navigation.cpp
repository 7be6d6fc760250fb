#include "src/platform/app_navigation.hpp"

#include "src/platform/app_answer.hpp"

#include <fmt/format.h>

namespace ostrafel::platform {

std::string app_page_address(std::string_view page) { return fmt::format("{}://{}/{}", kAppScheme, kAppHost, page); }

bool is_page_own_download(std::string_view uri) {
  // A blob's address holds the origin of the document that made it.
  return uri.starts_with(fmt::format("blob:{}://{}/", kAppScheme, kAppHost));
}

NavigationVerdict judge_navigation(std::string_view uri, bool new_window, std::string_view page_address) {
  if (is_page_own_download(uri)) return NavigationVerdict::download;
  if (!new_window && uri == page_address) return NavigationVerdict::allow;
  return NavigationVerdict::refuse;
}

}  // namespace ostrafel::platform
