#pragma once
// What the app:// scheme answers to one request, decided without the web
// view: a page file, or a fixed refusal. Nothing of the request's own text
// goes into an answer, and every answer carries the content-security policy.

#include "src/platform/embedded/embedded_files.hpp"

#include <array>
#include <span>
#include <string_view>
#include <utility>

namespace ostrafel::platform {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "main";

// The body of every refusal: another host, a path that is not allowed, or one
// that names no file.
inline constexpr std::string_view kAppNotFoundText = "Not found";

// Where the answers find the page files and their MIME types.
struct AppFiles {
  const EmbeddedFile* (*find)(std::string_view path);
  std::string_view (*type_of)(std::string_view path);
};

struct AppAnswer {
  unsigned status = 404;
  std::string_view content_type;
  std::span<const unsigned char> body;
  const EmbeddedFile* file = nullptr;  // the file served; null for a refusal
};

// The embedded file that app://{host}{path} names, or null. `path` is the
// URL's path as it arrives, percent-encoded. Refused: another host, a NUL
// (encoded or not), an encoded "/", a "." or ".." segment, and a path that
// names no file.
const EmbeddedFile* find_app_file(std::string_view host, std::string_view path, const AppFiles& files);

// The answer to a request for app://{host}{path}.
AppAnswer answer_app_request(std::string_view host, std::string_view path, const AppFiles& files);

// The response headers of every answer: its `content_type`, the
// content-security policy and no type sniffing.
std::array<std::pair<std::string_view, std::string_view>, 3> app_answer_headers(std::string_view content_type);

}  // namespace ostrafel::platform
