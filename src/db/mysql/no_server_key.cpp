/*
 * Puts text that is no key into an in-memory file and offers it under a /proc path, which stays
 * valid only while the object holds the descriptor open.
 */
#include "src/db/mysql/no_server_key.hpp"

#include <fmt/format.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>

namespace ostrafel::db {
namespace {

// Anything that is no PEM key.
constexpr std::string_view kContent = "no key\n";

// Whether the file reads back as the client library reads a key file.
bool reads_back(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char buf[16];
  // Room for 16 bytes against the 7 expected, so a longer file compares unequal too.
  const std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return std::string_view(buf, n) == kContent;
}

}  // namespace

NoServerKey::NoServerKey(int fd) : fd_(fd), path_(fmt::format("/proc/self/fd/{}", fd)) {}

// The source is left with -1, so its destructor does not close the descriptor handed over.
NoServerKey::NoServerKey(NoServerKey&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

NoServerKey::~NoServerKey() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<NoServerKey> NoServerKey::make() {
  const int fd = ::memfd_create("ostrafel-no-server-key", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Owns fd from here on, so the failure returns below close it.
  NoServerKey key(fd);
  if (::write(fd, kContent.data(), kContent.size()) != static_cast<ssize_t>(kContent.size())) return std::nullopt;
  // Opening by path starts at offset 0, though the write left fd at 7; without a usable /proc this
  // fails.
  if (!reads_back(key.path())) return std::nullopt;
  return key;
}

}  // namespace ostrafel::db
