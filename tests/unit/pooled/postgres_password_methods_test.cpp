// What a PostgreSQL connection answers when the server declines TLS, against
// a made-up server on loopback that stands where a relay stripping TLS would:
// it answers 'N' to the TLS request, then asks the unencrypted connection for
// the method of its choosing. Under the default mode a request for the
// password in clear is refused before the password leaves the client (also
// when it comes hidden behind another request in the same read); methods that
// send no password go ahead; an unencrypted mode chosen on purpose, or a
// server on this machine, gets what it asks for.

#include "src/db/postgres/connection.hpp"
#include "src/util/runtime.hpp"

#include <asio/strand.hpp>
#include "tests/support/run_sync.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace ostrafel::db {
namespace {

constexpr const char* kPgPassword = "very-secret-password";

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string auth_request(std::uint32_t code, const std::string& extra = {}) {
  return "R" + be32(static_cast<std::uint32_t>(8 + extra.size())) + be32(code) + extra;
}

// Answers 'N' to every TLS request; after an unencrypted start-up packet it
// sends `answer` (`requests` authentication requests in one write) and keeps
// all it receives, up to one message for each request or the client's close.
class MadeUpPgServer {
 public:
  MadeUpPgServer(std::string answer, int requests) : answer_(std::move(answer)), requests_(requests) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~MadeUpPgServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int tls_requests() const { return tls_requests_; }

 private:
  static bool read_exactly(int fd, char* into, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, into + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

  void serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string all;
      char head[8];
      if (read_exactly(fd, head, 8)) {
        all.append(head, 8);
        const std::uint32_t len = (std::uint32_t(std::uint8_t(head[0])) << 24) |
                                  (std::uint32_t(std::uint8_t(head[1])) << 16) |
                                  (std::uint32_t(std::uint8_t(head[2])) << 8) | std::uint8_t(head[3]);
        if (len == 8 && std::string_view(head + 4, 4) == be32(80877103)) {
          ++tls_requests_;
          ::send(fd, "N", 1, MSG_NOSIGNAL);
          // Then a plain start-up on the same connection, as libpq would.
          // (This program opens a new one instead.)
        } else if (len > 8 && len < 10000) {
          std::string rest(len - 8, '\0');
          if (read_exactly(fd, rest.data(), rest.size())) {
            all += rest;
            ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            for (int answered = 0; answered < requests_; ++answered) {
              char type_and_length[5];
              if (!read_exactly(fd, type_and_length, 5)) break;
              all.append(type_and_length, 5);
              const std::uint32_t n = (std::uint32_t(std::uint8_t(type_and_length[1])) << 24) |
                                      (std::uint32_t(std::uint8_t(type_and_length[2])) << 16) |
                                      (std::uint32_t(std::uint8_t(type_and_length[3])) << 8) |
                                      std::uint8_t(type_and_length[4]);
              if (n < 4 || n > 10000) break;
              std::string body(n - 4, '\0');
              if (!read_exactly(fd, body.data(), body.size())) break;
              all += body;
            }
          }
        }
      }
      ::close(fd);
      std::lock_guard lock(mutex_);
      received_ += all;
    }
  }

  std::string answer_;
  int requests_ = 1;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<int> tls_requests_{0};
  std::mutex mutex_;
  std::string received_;
};

std::string connect_to(std::uint16_t port, PgTlsMode mode, bool clear_password_to_loopback) {
  util::Runtime rt(2, 2);
  auto settings = pg_connect_settings("127.0.0.1", port, "someone", kPgPassword, "db");
  settings.tls_mode = mode;
  settings.clear_password_to_loopback = clear_password_to_loopback;
  auto opened = testing::run_sync(asio::make_strand(rt.executor()), PgConnection::open(settings));
  return opened ? std::string("connected") : opened.error().text;
}

constexpr std::string_view kRefused =
    "error occurred while attempting to establish a TLS connection: the server declined TLS and then asked for the "
    "password in clear, which is never sent unencrypted to a host that is not loopback; to connect without TLS on "
    "purpose, set PGSSLMODE=disable";

TEST(PgPasswordMethods, ThePasswordInClearIsRefusedAfterADeclinedTlsRequest) {
  const std::string cleartext = auth_request(3);
  const std::string md5 = auth_request(5, "salt");
  const std::string scram = auth_request(10, std::string("SCRAM-SHA-256\0\0", 15));
  struct Case {
    const char* what;
    std::string answer;
    int requests;
    PgTlsMode mode;
    bool loopback_may_have_it;
    bool password_sent;
    bool refused;  // with the refusal's text; else the made-up server's hang-up ends it
  };
  const Case cases[] = {
      {"clear, prefer", cleartext, 1, PgTlsMode::prefer, false, false, true},
      {"SCRAM then clear in one read", scram + cleartext, 2, PgTlsMode::prefer, false, false, true},
      {"MD5, prefer", md5, 1, PgTlsMode::prefer, false, false, false},
      {"SCRAM, prefer", scram, 1, PgTlsMode::prefer, false, false, false},
      {"clear, unencrypted on purpose", cleartext, 1, PgTlsMode::off, false, true, false},
      {"SCRAM then clear, unencrypted on purpose", scram + cleartext, 2, PgTlsMode::off, false, true, false},
      {"clear, prefer, loopback allowed", cleartext, 1, PgTlsMode::prefer, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MadeUpPgServer server(c.answer, c.requests);
    const std::string outcome = connect_to(server.port(), c.mode, c.loopback_may_have_it);
    EXPECT_EQ(server.received().find(kPgPassword) != std::string::npos, c.password_sent);
    EXPECT_EQ(server.tls_requests(), c.mode == PgTlsMode::off ? 0 : 1);
    if (c.refused) {
      EXPECT_EQ(outcome, kRefused);
    } else {
      EXPECT_NE(outcome, kRefused);
      EXPECT_NE(outcome, "connected");
    }
  }
}

}  // namespace
}  // namespace ostrafel::db
