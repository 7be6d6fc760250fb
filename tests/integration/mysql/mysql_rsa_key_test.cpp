// A server that offers no TLS and asks for the password itself (the full
// authentication of caching_sha2_password): the client never asks it for an
// RSA key to encrypt the password with, and the password never leaves the
// process; one that knows the password's hash already (the method's cache)
// still lets the client in. The server here is a small one of the test's own
// on loopback that keeps everything it receives, and answers a key request
// with a key whose private half it holds.

#include "src/db/mysql/run.hpp"
#include "src/util/runtime.hpp"
#include "tests/support/run_sync.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrafel::db {
namespace {

constexpr std::uint32_t kProtocol41 = 0x200, kSecureConnection = 0x8000, kPluginAuth = 0x80000,
                        kConnectWithDb = 0x8, kLongPassword = 0x1, kTransactions = 0x2000, kMultiStatements = 0x10000,
                        kMultiResults = 0x20000, kLenencAuthData = 0x200000;

class PasswordWantingServer {
 public:
  // `cached`: the server says it knows the password's hash, and lets the client in.
  explicit PasswordWantingServer(bool cached) : cached_(cached), key_(EVP_RSA_gen(2048)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PasswordWantingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    EVP_PKEY_free(key_);
  }
  PasswordWantingServer(const PasswordWantingServer&) = delete;
  PasswordWantingServer& operator=(const PasswordWantingServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Every byte received, all connections together.
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The packets that followed the demand for the password, connection by connection.
  std::vector<std::string> after_demand() const {
    std::lock_guard lock(mutex_);
    return after_demand_;
  }
  // What the key opened of an encrypted password, if one came.
  std::optional<std::string> decrypted() const {
    std::lock_guard lock(mutex_);
    return decrypted_;
  }

 private:
  static constexpr char kScramble[] = "abcdefghijklmnopqrst";  // 20 bytes
  inline static const std::string kOk{"\x00\x00\x00\x02\x00\x00\x00", 7};

  void serve() {
    for (;;) {
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      talk(conn);
      ::close(conn);
    }
  }

  bool read_packet(int conn, std::string& payload, std::uint8_t& seq) {
    unsigned char head[4];
    if (!read_exactly(conn, head, 4)) return false;
    const std::size_t len = head[0] | (head[1] << 8) | (head[2] << 16);
    seq = head[3];
    payload.assign(len, '\0');
    return read_exactly(conn, payload.data(), len);
  }

  bool read_exactly(int conn, void* into, std::size_t len) {
    auto* at = static_cast<char*>(into);
    while (len > 0) {
      const ssize_t n = ::recv(conn, at, len, 0);
      if (n <= 0) return false;
      {
        std::lock_guard lock(mutex_);
        received_.append(at, static_cast<std::size_t>(n));
      }
      at += n;
      len -= static_cast<std::size_t>(n);
    }
    return true;
  }

  static void write_packet(int conn, std::uint8_t seq, const std::string& payload) {
    std::string out;
    out += static_cast<char>(payload.size() & 0xff);
    out += static_cast<char>((payload.size() >> 8) & 0xff);
    out += static_cast<char>((payload.size() >> 16) & 0xff);
    out += static_cast<char>(seq);
    out += payload;
    ::send(conn, out.data(), out.size(), MSG_NOSIGNAL);
  }

  static std::string greeting() {
    const std::uint32_t caps = kLongPassword | kConnectWithDb | kProtocol41 | kTransactions | kSecureConnection |
                               kMultiStatements | kMultiResults | kPluginAuth | kLenencAuthData;  // no TLS
    std::string g;
    g += '\x0a';
    g += std::string("8.0.36") + '\0';
    g += std::string("\x01\x00\x00\x00", 4);   // connection id
    g += std::string(kScramble, 8) + '\0';      // scramble, first part
    g += static_cast<char>(caps & 0xff);
    g += static_cast<char>((caps >> 8) & 0xff);
    g += '\x2d';                                // utf8mb4
    g += std::string("\x02\x00", 2);            // status: autocommit
    g += static_cast<char>((caps >> 16) & 0xff);
    g += static_cast<char>((caps >> 24) & 0xff);
    g += static_cast<char>(21);                 // scramble length
    g += std::string(10, '\0');
    g += std::string(kScramble + 8, 12) + '\0'; // scramble, second part
    g += std::string("caching_sha2_password") + '\0';
    return g;
  }

  void talk(int conn) {
    write_packet(conn, 0, greeting());
    std::string packet;
    std::uint8_t seq = 0;
    if (!read_packet(conn, packet, seq)) return;  // gone: it wanted TLS, which is not offered
    if (cached_) {
      write_packet(conn, static_cast<std::uint8_t>(seq + 1), std::string("\x01\x03", 2));  // fast authentication
      write_packet(conn, static_cast<std::uint8_t>(seq + 2), kOk);
      // Every command is answered with OK until the client quits.
      while (read_packet(conn, packet, seq) && packet != "\x01") write_packet(conn, static_cast<std::uint8_t>(seq + 1), kOk);
      return;
    }
    write_packet(conn, static_cast<std::uint8_t>(seq + 1), std::string("\x01\x04", 2));  // full authentication
    if (!read_packet(conn, packet, seq)) return;
    {
      std::lock_guard lock(mutex_);
      after_demand_.push_back(packet);
    }
    if (packet == std::string("\x02", 1)) {
      // A key request: answered with the server's own key, and what comes
      // back encrypted with it is opened.
      BIO* bio = BIO_new(BIO_s_mem());
      PEM_write_bio_PUBKEY(bio, key_);
      char* pem = nullptr;
      const long pem_len = BIO_get_mem_data(bio, &pem);
      write_packet(conn, static_cast<std::uint8_t>(seq + 1), "\x01" + std::string(pem, static_cast<std::size_t>(pem_len)));
      BIO_free(bio);
      if (!read_packet(conn, packet, seq)) return;
      open_password(packet);
    }
    write_packet(conn, static_cast<std::uint8_t>(seq + 1), std::string("\xff\x15\x04#28000Access denied", 23));
  }

  void open_password(const std::string& sealed) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    std::string plain(512, '\0');
    std::size_t plain_len = plain.size();
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &plain_len,
                         reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size()) == 1) {
      plain.resize(plain_len);
      for (std::size_t i = 0; i < plain.size(); ++i) plain[i] ^= kScramble[i % 20];
      std::lock_guard lock(mutex_);
      decrypted_ = plain;
    }
    EVP_PKEY_CTX_free(ctx);
  }

  bool cached_;
  EVP_PKEY* key_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<std::string> after_demand_;
  std::optional<std::string> decrypted_;
};

TEST(MySqlRsaKey, AServerWithoutTlsGetsNoKeyRequestAndNeverThePassword) {
  const std::string password = "Pw-only-the-client-knows-7f3a";
  struct Case {
    const char* what;
    bool cached;
    std::optional<std::string> failure;  // none: the log-in succeeds
  };
  const Case cases[] = {
      {"full authentication", false,
       "MySQL connect failed: the server asks for the password itself over a connection without TLS: TLS or another "
       "authentication method is needed"},
      {"the password's hash cached", true, std::nullopt},
  };
  for (const auto& c : cases) {
    PasswordWantingServer server(c.cached);
    {
      util::Runtime rt;
      auto opened = testing::run_sync(rt.executor(), open_mysql_pool({"127.0.0.1", server.port(), "victim", ""},
                                                                     password, PoolSettings{}));
      if (c.failure) {
        ASSERT_FALSE(opened) << c.what;
        EXPECT_EQ(opened.error(), *c.failure) << c.what;
      } else {
        EXPECT_TRUE(opened) << c.what << ": " << opened.error();
      }
    }
    for (const std::string& packet : server.after_demand()) {
      EXPECT_NE(packet, std::string("\x02", 1)) << c.what << ": a key request";
    }
    EXPECT_FALSE(server.decrypted()) << c.what << ": " << server.decrypted().value_or("");
    EXPECT_EQ(server.received().find(password), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace ostrafel::db
