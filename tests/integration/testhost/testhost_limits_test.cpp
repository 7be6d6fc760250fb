// The loopback test host against clients that do not play by its rules: a
// body announced without the right to send one is refused on the request's
// head, before any of it is read or room is made for it; connections that
// say nothing are closed; and running out of descriptors does not end the
// host's accepting.

#include "tests/support/testhost_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace {

using ostrafel::testing::TestHostProcess;

// How long a read may wait before the test gives up on the host: a guard
// against hanging, far beyond what the host takes.
constexpr int kGiveUpSeconds = 120;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "errno " << errno;
  const timeval guard{kGiveUpSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  return fd;
}

void send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "errno " << errno;
    sent += static_cast<std::size_t>(n);
  }
}

// Everything the host sends until it closes the connection; "(still open)"
// is appended when the guard ran out first.
std::string read_until_closed(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno == ECONNRESET) {
      return got;
    } else if (errno != EINTR) {
      return got + "(still open)";
    }
  }
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

std::vector<std::string> plain_env() { return {"HOME=/nonexistent", "PATH=/usr/bin:/bin"}; }

TEST(TestHostLimits, BodiesAreRefusedOnTheHeadWithoutRoomMadeForThem) {
  TestHostProcess host;
  ASSERT_NO_FATAL_FAILURE(host.start(plain_env()));
  const std::string here = "127.0.0.1:" + std::to_string(host.port());
  struct Case {
    const char* what;
    std::string head;
    const char* status;
  };
  const std::string quarter_gib = "Content-Length: 268435456\r\n\r\n";
  const std::vector<Case> cases = {
      {"no token", "POST /invoke HTTP/1.1\r\nHost: " + here + "\r\n" + quarter_gib, "HTTP/1.1 403"},
      {"a wrong token", "POST /invoke HTTP/1.1\r\nHost: " + here + "\r\nX-Ostrafel-Token: 00\r\n" + quarter_gib,
       "HTTP/1.1 403"},
      {"a test command without token", "POST /__test/dialog HTTP/1.1\r\nHost: " + here + "\r\n" + quarter_gib,
       "HTTP/1.1 403"},
      {"a foreign host", "POST /invoke HTTP/1.1\r\nHost: example.com\r\nX-Ostrafel-Token: " + host.token() + "\r\n" +
                             quarter_gib,
       "HTTP/1.1 403"},
      {"a foreign origin", "POST /invoke HTTP/1.1\r\nHost: " + here + "\r\nOrigin: http://example.com\r\n" +
                               "X-Ostrafel-Token: " + host.token() + "\r\n" + quarter_gib,
       "HTTP/1.1 403"},
      {"a page file with a body", "GET /index.html HTTP/1.1\r\nHost: " + here + "\r\n" + quarter_gib, "HTTP/1.1 400"},
      {"the token, over the limit", "POST /invoke HTTP/1.1\r\nHost: " + here + "\r\nX-Ostrafel-Token: " +
                                        host.token() + "\r\nContent-Length: 67108865\r\n\r\n",
       "HTTP/1.1 413"},
  };
  const long before = rss_kib(host.pid());
  ASSERT_GT(before, 0);
  // All held open together, each with its body still to come: ten without a
  // token, then one of each kind.
  std::vector<int> open;
  std::vector<const Case*> sent;
  for (int i = 0; i < 10; ++i) sent.push_back(&cases[0]);
  for (const auto& c : cases) sent.push_back(&c);
  for (const Case* c : sent) {
    open.push_back(connect_to(host.port()));
    ASSERT_NO_FATAL_FAILURE(send_all(open.back(), c->head));
  }
  for (std::size_t i = 0; i < open.size(); ++i) {
    const std::string answer = read_until_closed(open[i]);
    EXPECT_EQ(answer.rfind(sent[i]->status, 0), 0u) << sent[i]->what << ": " << answer;
  }
  const long after = rss_kib(host.pid());
  for (int fd : open) ::close(fd);
  EXPECT_LT(after - before, 16 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";

  // A body within the limit, with the token, is still read and served.
  const nlohmann::json reply = host.invoke("no_such_command", nlohmann::json::object());
  EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
}

TEST(TestHostLimits, SilentConnectionsAreClosedAndAcceptingOutlivesTheDescriptors) {
  TestHostProcess host;
  TestHostProcess::Launch launch;
  launch.max_files = 64;
  ASSERT_NO_FATAL_FAILURE(host.start(plain_env(), launch));
  // More connections than the host has descriptors: those beyond wait in the
  // listening queue while the host cannot accept them. Some start a request
  // and stop halfway.
  std::vector<int> silent;
  for (int i = 0; i < 80; ++i) {
    silent.push_back(connect_to(host.port()));
    if (i % 4 == 0) ASSERT_NO_FATAL_FAILURE(send_all(silent.back(), "GET /index.html HTTP/1.1\r\nHo"));
  }
  for (std::size_t i = 0; i < silent.size(); ++i) {
    EXPECT_EQ(read_until_closed(silent[i]), "") << "connection " << i;
    ::close(silent[i]);
  }
  // The host still accepts and answers.
  const int fd = connect_to(host.port());
  ASSERT_NO_FATAL_FAILURE(send_all(
      fd, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) + "\r\nConnection: close\r\n\r\n"));
  const std::string page = read_until_closed(fd);
  ::close(fd);
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 200);
}

TEST(TestHostLimits, AHeadThatTricklesIsClosedAtItsBound) {
  // One byte of a head that never ends, every 20 ms: each read comes well
  // within the idle limit, and only the bound on the whole head (set short
  // here) closes the connection. The test gives up long after it.
  TestHostProcess host;
  std::vector<std::string> env = plain_env();
  env.push_back("OSTRAFEL_TESTHOST_HEAD_LIMIT_MS=300");
  ASSERT_NO_FATAL_FAILURE(host.start(env));
  const int fd = connect_to(host.port());
  const std::string head = "GET /index.html HTTP/1.1\r\nX-Trickle: " + std::string(4000, 'a');
  std::size_t sent = 0;
  bool closed = false;
  for (; sent < head.size() && !closed; ++sent) {
    if (::send(fd, head.data() + sent, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 20) == 1) {
      char byte;
      closed = ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed) << "still open after " << sent << " bytes";

  // A normal request is still served.
  const nlohmann::json reply = host.invoke("no_such_command", nlohmann::json::object());
  EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
}

}  // namespace
