// The password methods a MySQL connection answers, against a made-up server
// that greets with (or switches to) a method of its choosing: the native and
// caching_sha2 methods go ahead, the clear-text and "dialog" methods are
// refused before the password leaves the client, and so is sha256_password,
// which over a connection without TLS sends the password itself. (MariaDB cannot be made to ask for
// caching_sha2_password, and asks for the clear-text method only through
// plugins the test servers do not run.)

#include "src/db/mysql/connection.hpp"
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

constexpr const char* kPassword = "very-secret-password";

// A listener that offers no TLS (as one that strips it from a real server's
// greeting would) and greets every client with `greeting_method`, reads its
// answer, optionally asks it to switch to `switch_method`, and keeps all it
// received.
class MadeUpServer {
 public:
  MadeUpServer(std::string greeting_method, std::string switch_method)
      : greeting_method_(std::move(greeting_method)), switch_method_(std::move(switch_method)) {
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
  ~MadeUpServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  static std::string packet(std::uint8_t seq, const std::string& payload) {
    std::string p;
    p.push_back(static_cast<char>(payload.size() & 0xFF));
    p.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    p.push_back(static_cast<char>((payload.size() >> 16) & 0xFF));
    p.push_back(static_cast<char>(seq));
    return p + payload;
  }

  std::string greeting() const {
    const std::uint32_t caps = 0x1 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000 | 0x200000;
    std::string g;
    g.push_back(10);
    g += std::string("8.0.36-made-up") + '\0';
    g += std::string("\x01\x00\x00\x00", 4);
    g += "abcdefgh";
    g.push_back('\0');
    g.push_back(static_cast<char>(caps & 0xFF));
    g.push_back(static_cast<char>((caps >> 8) & 0xFF));
    g.push_back(45);
    g += std::string("\x02\x00", 2);
    g.push_back(static_cast<char>((caps >> 16) & 0xFF));
    g.push_back(static_cast<char>((caps >> 24) & 0xFF));
    g.push_back(21);
    g += std::string(10, '\0');
    g += std::string("ijklmnopqrst") + '\0';
    g += greeting_method_ + '\0';
    return packet(0, g);
  }

  // Reads one packet; false at the end of the stream.
  bool read_packet(int fd, std::string& all) {
    unsigned char header[4];
    if (!read_exactly(fd, header, 4, all)) return false;
    const std::size_t len = header[0] | (header[1] << 8) | (header[2] << 16);
    std::string payload(len, '\0');
    return read_exactly(fd, payload.data(), len, all);
  }
  static bool read_exactly(int fd, void* buf, std::size_t n, std::string& all) {
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, p + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    all.append(p, n);
    return true;
  }

  void serve() {
    while (!stop_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string all;
      const std::string hello = greeting();
      ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
      if (read_packet(fd, all) && !switch_method_.empty()) {
        const std::string ask = packet(2, std::string("\xfe", 1) + switch_method_ + '\0' + "abcdefghijklmnopqrst" + '\0');
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        read_packet(fd, all);
      }
      ::close(fd);
      std::lock_guard lock(mutex_);
      received_ += all;
    }
  }

  std::string greeting_method_, switch_method_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
};

std::string connect_to(std::uint16_t port) {
  util::Runtime rt(2, 2);
  auto settings = mysql_connect_settings("127.0.0.1", port, "someone", kPassword, "");
  auto opened = testing::run_sync(asio::make_strand(rt.executor()), MySqlConnection::open(settings));
  return opened ? std::string("connected") : opened.error().text;
}

TEST(MySqlPasswordMethods, MethodsThatWouldSendThePasswordAreRefused) {
  enum class Outcome { refused, needs_tls, went_ahead };
  struct Case {
    const char* greeting;
    const char* switch_to;
    Outcome outcome;
  };
  const Case cases[] = {
      {"mysql_clear_password", "", Outcome::refused},
      {"dialog", "", Outcome::refused},
      {"mysql_native_password", "mysql_clear_password", Outcome::refused},
      {"mysql_native_password", "dialog", Outcome::refused},
      {"sha256_password", "", Outcome::needs_tls},
      {"caching_sha2_password", "", Outcome::went_ahead},
      {"mysql_native_password", "caching_sha2_password", Outcome::went_ahead},
  };
  for (const auto& c : cases) {
    MadeUpServer server(c.greeting, c.switch_to);
    const std::string outcome = connect_to(server.port());
    const std::string sent = server.received();
    EXPECT_EQ(sent.find(kPassword), std::string::npos) << c.greeting << "/" << c.switch_to << ": password sent";
    if (c.outcome == Outcome::refused) {
      // Named as what happened, not in the client library's words (which
      // name another method, its first letter cut).
      EXPECT_EQ(outcome,
                "the server asked for a log-in method this program does not use over an unencrypted connection")
          << c.greeting << "/" << c.switch_to;
    } else if (c.outcome == Outcome::needs_tls) {
      EXPECT_EQ(outcome, "the server asks for the password itself over a connection without TLS: TLS or another "
                         "authentication method is needed")
          << c.greeting;
    } else {
      // The client went ahead with the method (the made-up server then hangs up).
      if (!*c.switch_to) EXPECT_NE(sent.find(c.greeting), std::string::npos) << c.greeting << ": " << outcome;
      EXPECT_TRUE(outcome.starts_with("error communicating with database: ")) << c.greeting << ": " << outcome;
    }
  }
}

}  // namespace
}  // namespace ostrafel::db
