#pragma once
// The server's RSA key file for a MySQL connection without TLS: one that
// holds no key. Without TLS a server may ask for the password itself
// (caching_sha2_password's full authentication, sha256_password); the client
// library then encrypts it with an RSA key, which it asks that same server
// for unless a key file is given. Given this one, it asks for nothing, finds
// no key and ends the log-in without sending the password.

#include <optional>
#include <string>

namespace ostrafel::db {

class NoServerKey {
 public:
  // The file, open until the object goes; none when it cannot be made or the
  // client library could not read it (then no such method may be used).
  static std::optional<NoServerKey> make();

  NoServerKey(NoServerKey&& other) noexcept;
  NoServerKey& operator=(NoServerKey&&) = delete;
  NoServerKey(const NoServerKey&) = delete;
  ~NoServerKey();

  const std::string& path() const { return path_; }

 private:
  explicit NoServerKey(int fd);

  int fd_ = -1;
  std::string path_;
};

}  // namespace ostrafel::db
