#pragma once
// A TCP proxy on 127.0.0.1 for tests that need a server whose answer cannot
// be read in time: it forwards both ways until told to stall the connections
// open at that moment, after which nothing the server sends on them reaches
// the client (what the client sends still goes through). Connections opened
// later forward as usual. One thread; every wait is bounded.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrafel::testing {

class StallingProxy {
 public:
  // Forwards to `host`:`port` (an IPv4 address).
  StallingProxy(std::string host, std::uint16_t port);
  ~StallingProxy();
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops forwarding the server's bytes on every connection open now.
  void stall_open_connections();
  std::size_t connections_accepted() const { return accepted_.load(); }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    bool stalled = false;
  };

  void serve();
  void close_pair(Pair& pair);

  std::string host_;
  std::uint16_t target_port_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> accepted_{0};
  std::mutex mutex_;  // guards pairs_
  std::vector<Pair> pairs_;
  std::thread thread_;
};

}  // namespace ostrafel::testing
