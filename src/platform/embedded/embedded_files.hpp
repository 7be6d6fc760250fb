#pragma once
// The built page, carried inside the executable.

#include <cstddef>
#include <span>
#include <string_view>

namespace ostrafel::platform {

struct EmbeddedFile {
  const char* path;             // from the site root, with a leading "/"
  const unsigned char* data;
  std::size_t size;

  std::string_view path_view() const { return path; }
  std::span<const unsigned char> bytes() const { return {data, size}; }
};

// Every embedded file, sorted by path (byte order).
std::span<const EmbeddedFile> embedded_files();

// The file stored under `path` ("/index.html", "/assets/..."), or null.
const EmbeddedFile* find_embedded_file(std::string_view path);

// The MIME type served for a path, from its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace ostrafel::platform
