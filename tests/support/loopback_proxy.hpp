#pragma once
// A TCP proxy on 127.0.0.1 between a client under test and a real server,
// for the cases a healthy network never shows: an answer that never comes,
// a link cut part-way. It forwards both ways, and on request, per link:
// - holds the server's answer back once the client has sent given bytes
//   (the bytes themselves still reach the server), or once it has sent a
//   number of bytes;
// - cuts the link instead of forwarding the bytes that match (so they never
//   reach the server);
// - cuts the links it holds, or every link, or lets the held ones go on, on
//   request.
// One thread, woken by the sockets and by every request; waits are bounded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrafel::testing {

class LoopbackProxy {
 public:
  // What a link's client must have sent, counted from the moment the rule
  // is armed (for a link opened later, from its start): each needle in turn,
  // each found after the previous one; or, without needles, at least
  // `bytes` bytes.
  struct Trigger {
    std::vector<std::string> needles;
    std::size_t bytes = 0;
  };

  enum class Action {
    hold_answer,  // forward the client's bytes, keep the server's from then on
    cut_before,   // close the link instead of forwarding the bytes that complete the trigger
  };

  // Forwards to `host`:`port` (an IPv4 address).
  LoopbackProxy(std::string host, std::uint16_t port);
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t connections_accepted() const;

  // Arms one rule for every link, open now or opened later; the first link
  // whose client completes the trigger takes the action, and the rule is
  // spent. A new rule replaces one not yet spent.
  void arm(Trigger trigger, Action action);
  void hold_answer_after(std::vector<std::string> needles) { arm({std::move(needles), 0}, Action::hold_answer); }
  void cut_before(std::vector<std::string> needles) { arm({std::move(needles), 0}, Action::cut_before); }
  // Whether the armed rule took effect within `limit`.
  [[nodiscard]] bool wait_until_fired(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Stops forwarding the server's bytes on every link open now.
  void stall_open_connections();
  // Closes both ends of every link whose answer is held.
  void cut_held();
  // Lets the held answers through: a link held up only late.
  void release_held();
  // Closes both ends of every link.
  void cut_all();

 private:
  struct Link {
    int client = -1;
    int server = -1;
    bool held = false;
    std::string sent;        // the client's bytes since the rule was armed (or the link opened)
    std::size_t needle = 0;  // of the armed rule: the next needle to find
    std::size_t from = 0;    // where in `sent` to look for it
  };

  void serve();
  void wake();
  // Applies the armed rule to `chunk`, which the link's client just sent;
  // whether the link is to be cut before the chunk is forwarded.
  bool check_rule(Link& link, std::string_view chunk);
  static void close_link(Link& link);

  std::string host_;
  std::uint16_t target_port_;
  int listener_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable fired_changed_;
  bool stop_ = false;
  std::size_t accepted_ = 0;
  std::optional<Trigger> trigger_;
  Action action_ = Action::hold_answer;
  bool fired_ = false;
  bool cut_held_requested_ = false;
  bool cut_all_requested_ = false;
  std::vector<Link> links_;
  std::thread thread_;
};

}  // namespace ostrafel::testing
