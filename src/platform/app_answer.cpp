/*
 * Answers a request for a page file from its host and still-encoded path. The path is unescaped
 * once, checked in its decoded form and looked up among the files; every refusal becomes the same
 * 404 text. The body is a view of the file's bytes or of constant text.
 */
#include "src/platform/app_answer.hpp"

#include "src/platform/embedded/content_policy.hpp"

#include <glib.h>

#include <memory>
#include <string>

namespace ostrafel::platform {
namespace {

constexpr std::string_view kRefusalType = "text/plain; charset=utf-8";

bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  // Whole segments are compared, so /a/../b is caught while /a..b passes.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

const EmbeddedFile* find_app_file(std::string_view host, std::string_view path, const AppFiles& files) {
  // A raw NUL is refused up front, because c_str() below would end the path there and a shorter
  // name would be looked up.
  if (host != kAppHost || path.find('\0') != std::string_view::npos) return nullptr;
  const std::string raw(path);
  // Unescaping fails on an encoded NUL or "/"; both are refused.
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(raw.c_str(), "/"), &g_free);
  if (!decoded) return nullptr;
  const std::string_view plain(decoded.get());
  // Checked after unescaping, so that %2e%2e counts as a dot segment.
  if (plain.empty() || plain.front() != '/' || has_dot_segment(plain)) return nullptr;
  return files.find(plain);
}

AppAnswer answer_app_request(std::string_view host, std::string_view path, const AppFiles& files) {
  const EmbeddedFile* file = find_app_file(host, path, files);
  if (!file) {
    const auto* text = reinterpret_cast<const unsigned char*>(kAppNotFoundText.data());
    return AppAnswer{404, kRefusalType, {text, kAppNotFoundText.size()}, nullptr};
  }
  // The type follows the file's own path, since the request's may be percent-encoded.
  return AppAnswer{200, files.type_of(file->path_view()), file->bytes(), file};
}

std::array<std::pair<std::string_view, std::string_view>, 3> app_answer_headers(std::string_view content_type) {
  return {{
      {"Content-Type", content_type},
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
  }};
}

}  // namespace ostrafel::platform
