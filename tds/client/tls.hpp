#pragma once
// The TLS client of a connection, over OpenSSL memory BIOs: it never touches
// the socket. The transport feeds it the server's bytes and sends what it
// produced, so the same session runs its handshake inside PRELOGIN packets
// and, afterwards, directly on the TCP stream.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tds/client/config.hpp"
#include "tds/error.hpp"

namespace ostrafel::tds {

struct TlsOptions {
  TrustConfig trust = TrustPlatformRoots{};
  TlsServerName server_name;
  // TLS 1.2 at most: when TLS covers the login only, TLS 1.3 session
  // tickets would stay on the socket after TLS is dropped and be read as TDS.
  bool max_tls12 = false;
};

// How many of the platform's root certificates were taken (for diagnostics
// and tests).
struct RootCount {
  std::size_t valid = 0;
  std::size_t invalid = 0;
};

class TlsSession {
 public:
  // A client session that has not yet started its handshake. Fails with
  // the Tls errors "could not load platform certs", "no CA certificates
  // found", a CA-file error, or an OpenSSL set-up failure.
  static std::expected<std::unique_ptr<TlsSession>, TdsError> create(const TlsOptions& options);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // One handshake step: true once the handshake is complete; false when it
  // waits for more server bytes (feed them, after sending take_output()).
  // A failed handshake is an Io error with OpenSSL's reason and, for a
  // rejected certificate, the verification failure.
  std::expected<bool, TdsError> handshake();

  // Bytes from the server.
  void feed(std::span<const std::uint8_t> bytes);
  // Appends the bytes to send to the server and forgets them.
  void take_output(std::vector<std::uint8_t>& out);
  bool has_output() const;

  // Encrypts application data; the records are then in take_output().
  std::expected<void, TdsError> write(std::span<const std::uint8_t> plaintext);
  // Decrypts into `out`: the count, 0 when more server bytes are needed.
  // A close_notify from the server sets closed().
  std::expected<std::size_t, TdsError> read(std::span<std::uint8_t> out);
  bool closed() const { return closed_; }

  // "TLSv1.2", "TLSv1.3".
  std::string version() const;
  const RootCount& roots() const { return roots_; }

 private:
  struct Impl;
  explicit TlsSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  RootCount roots_;
  bool closed_ = false;
};

}  // namespace ostrafel::tds
