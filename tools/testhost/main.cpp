// A loopback host for browser tests: serves the embedded page and the real
// command dispatcher over HTTP on 127.0.0.1, for test builds only.
//
// Prints one JSON line {"port":N,"token":"…"} on start. Requests must name
// this host (Host, and Origin when sent); /invoke and /__test/* also need the
// header X-Ostrafel-Token with the per-run token. A body is read only once
// its request's head has passed these checks, and only up to kMaxBodyBytes;
// a connection that sends nothing for kIdleLimit is closed.
//   GET  /index.html, /assets/...     the embedded page files
//   POST /invoke                      body {"cmd":…,"args":…} → reply envelope
//   POST /__test/dialog               body {"answer": "path"|null}: queued for
//                                     the next dialog_open / dialog_save
//   POST /__test/download             body {"url","fileName","content"}: saves a
//                                     download the browser made as the shell
//                                     would (content in base64); answers the
//                                     script that tells the page its outcome

#include "src/app/dispatch.hpp"
#include "src/platform/client_environment.hpp"
#include "src/platform/download_files.hpp"
#include "src/platform/files.hpp"
#include "src/platform/embedded/content_policy.hpp"
#include "src/platform/embedded/embedded_files.hpp"
#include "src/util/cancellation_token.hpp"
#include "src/util/json_depth.hpp"
#include "src/util/race.hpp"
#include "src/util/runtime.hpp"
#include "src/util/uuid.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <future>
#include <optional>
#include <string>

using asio::ip::tcp;
namespace app = ostrafel::app;
namespace util = ostrafel::util;
namespace platform = ostrafel::platform;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// The largest command a test sends (a file's content on its way to be saved).
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
// A connection that sends nothing for this long is closed.
constexpr auto kIdleLimit = std::chrono::seconds(5);
// A request's whole head (from the end of the one before, or the connection's
// start) must arrive within this, however slowly its bytes trickle in; tests
// may set it shorter through OSTRAFEL_TESTHOST_HEAD_LIMIT_MS.
std::chrono::steady_clock::duration head_limit() {
  static const std::chrono::steady_clock::duration limit = [] {
    std::chrono::steady_clock::duration chosen = std::chrono::seconds(5);
    if (const char* ms = std::getenv("OSTRAFEL_TESTHOST_HEAD_LIMIT_MS"); ms && *ms) {
      char* end = nullptr;
      const long value = std::strtol(ms, &end, 10);
      if (end && *end == '\0' && value > 0) chosen = std::chrono::milliseconds(value);
    }
    return chosen;
  }();
  return limit;
}
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

struct Host {
  app::CommandContext& ctx;
  std::string token;
  unsigned short port = 0;
  std::mutex dialog_mutex;
  std::deque<nlohmann::json> dialog_answers;
};

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A response's head and body apart: a large reply is written as it is, never copied behind its head.
struct Response {
  std::string head;
  std::string body;
};

Response response(int status, std::string_view reason, std::string_view type, std::string body,
                  bool with_policy = false) {
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n",
      status, reason, type, body.size());
  if (with_policy) head += fmt::format("Content-Security-Policy: {}\r\n", platform::kContentSecurityPolicy);
  head += "\r\n";
  return Response{std::move(head), std::move(body)};
}

Response plain(int status, std::string_view reason) {
  return response(status, reason, "text/plain; charset=utf-8", std::string(reason));
}

bool host_allowed(const Host& host, const Request& req) {
  const std::string a = fmt::format("127.0.0.1:{}", host.port);
  const std::string b = fmt::format("localhost:{}", host.port);
  auto h = req.headers.find("host");
  if (h == req.headers.end() || (h->second != a && h->second != b)) return false;
  if (auto o = req.headers.find("origin"); o != req.headers.end()) {
    if (o->second != "http://" + a && o->second != "http://" + b) return false;
  }
  return true;
}

bool token_ok(const Host& host, const Request& req) {
  auto t = req.headers.find("x-ostrafel-token");
  return t != req.headers.end() && constant_time_equal(t->second, host.token);
}

// Runs one bridge message and waits for its single answer.
asio::awaitable<std::string> invoke(Host& host, const std::string& message) {
  // Parsed here only when it may be a dialog; one too deep is left to the
  // dispatcher, which refuses it in its own words.
  const bool maybe_dialog = message.find("\"dialog_") != std::string::npos && util::json_nesting_allowed(message);
  auto parsed = maybe_dialog ? nlohmann::json::parse(message, nullptr, false) : nlohmann::json(nullptr);
  if (parsed.is_object()) {
    auto cmd = parsed.find("cmd");
    if (cmd != parsed.end() && cmd->is_string() && (*cmd == "dialog_open" || *cmd == "dialog_save")) {
      nlohmann::json answer = nullptr;
      std::lock_guard lock(host.dialog_mutex);
      if (!host.dialog_answers.empty()) {
        answer = std::move(host.dialog_answers.front());
        host.dialog_answers.pop_front();
      }
      co_return app::reply_envelope(util::JsonText::from(answer));
    }
  }
  struct Slot {
    std::mutex mutex;
    std::string envelope;
    util::CancellationToken done;
  };
  auto slot = std::make_shared<Slot>();
  app::handle_bridge_message(host.ctx, message, [slot](app::CommandResult result) {
    {
      std::lock_guard lock(slot->mutex);
      slot->envelope = app::reply_envelope(std::move(result));
    }
    slot->done.fire();
  });
  co_await slot->done.wait();
  std::lock_guard lock(slot->mutex);
  co_return std::move(slot->envelope);
}

std::string decode_base64(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int digit;
    if (c >= 'A' && c <= 'Z') digit = c - 'A';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9') digit = c - '0' + 52;
    else if (c == '+') digit = 62;
    else if (c == '/') digit = 63;
    else continue;
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// A download the browser test saw, saved under a name of the shell's rules.
std::string save_download(const nlohmann::json& body) {
  const std::string url = body.value("url", "");
  const std::string name = platform::download_file_name(body.value("fileName", ""));
  auto path = platform::reserve_download_file(platform::downloads_folder(), name);
  if (!path) return platform::download_failed_script(url, name, path.error());
  if (auto written = platform::replace_file_contents(*path, decode_base64(body.value("content", ""))); !written) {
    return platform::download_failed_script(url, name, fmt::format("the download could not be saved: {}", written.error()));
  }
  return platform::download_finished_script(url, name, *path);
}

asio::awaitable<Response> handle(Host& host, Request& req) {
  if (!host_allowed(host, req)) co_return plain(403, "Forbidden");
  std::string path = req.target.substr(0, req.target.find_first_of("?#"));
  if (req.method == "POST" && path == "/invoke") {
    if (!token_ok(host, req)) co_return plain(403, "Forbidden");
    co_return response(200, "OK", "application/json; charset=utf-8", co_await invoke(host, req.body));
  }
  if (req.method == "POST" && path == "/__test/dialog") {
    if (!token_ok(host, req)) co_return plain(403, "Forbidden");
    if (!util::json_nesting_allowed(req.body)) co_return plain(400, "Bad Request");
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("answer")) co_return plain(400, "Bad Request");
    std::lock_guard lock(host.dialog_mutex);
    host.dialog_answers.push_back(body["answer"]);
    co_return response(200, "OK", "application/json", "null");
  }
  if (req.method == "POST" && path == "/__test/download") {
    if (!token_ok(host, req)) co_return plain(403, "Forbidden");
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) co_return plain(400, "Bad Request");
    co_return response(200, "OK", "text/javascript; charset=utf-8", save_download(body));
  }
  if (req.method != "GET" && req.method != "HEAD") co_return plain(405, "Method Not Allowed");
  if (path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) co_return plain(404, "Not Found");
  const platform::EmbeddedFile* file = platform::find_embedded_file(path);
  if (!file) co_return plain(404, "Not Found");
  Response out = response(200, "OK", platform::mime_type_for(path),
                          std::string(reinterpret_cast<const char*>(file->data), file->size), true);
  if (req.method == "HEAD") out.body.clear();
  co_return out;
}

// The next bytes the peer sends, into `into`; 0 when it sent nothing for
// kIdleLimit or `until` has come. Throws when the connection ends.
asio::awaitable<std::size_t> read_some(tcp::socket& socket, asio::mutable_buffer into,
                                       std::chrono::steady_clock::time_point until =
                                           std::chrono::steady_clock::time_point::max()) {
  const auto now = std::chrono::steady_clock::now();
  asio::steady_timer idle(socket.get_executor(), std::min(now + kIdleLimit, until));
  auto which = co_await (socket.async_read_some(into, asio::use_awaitable) || idle.async_wait(asio::use_awaitable));
  if (util::second_won(which)) co_return 0;
  co_return std::get<0>(which);
}

// Parses a request's head (request line and headers); false when it is not one.
bool parse_head(std::string_view head, Request& req) {
  std::size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  const auto s1 = first.find(' ');
  const auto s2 = first.find(' ', s1 + 1);
  if (s1 == std::string_view::npos || s2 == std::string_view::npos) return false;
  req.method = first.substr(0, s1);
  req.target = first.substr(s1 + 1, s2 - s1 - 1);
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    const std::size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos || e == pos) break;
    std::string_view line = head.substr(pos, e - pos);
    if (auto c = line.find(':'); c != std::string_view::npos) {
      req.headers[lower(std::string(trim(line.substr(0, c))))] = std::string(trim(line.substr(c + 1)));
    }
    pos = e + 2;
  }
  return true;
}

// The answer to a request that is refused on its head alone, before anything
// of its body is read: a foreign host or origin, a missing token where one is
// needed, a body where none is taken, or a body over the limit.
std::optional<Response> refusal(const Host& host, const Request& req, std::size_t body_len) {
  if (!host_allowed(host, req)) return plain(403, "Forbidden");
  const std::string path = req.target.substr(0, req.target.find_first_of("?#"));
  const bool takes_body = req.method == "POST" && (path == "/invoke" || path.starts_with("/__test/"));
  if (takes_body && !token_ok(host, req)) return plain(403, "Forbidden");
  if (body_len > 0 && !takes_body) return plain(400, "Bad Request");
  if (body_len > kMaxBodyBytes) return plain(413, "Payload Too Large");
  return std::nullopt;
}

asio::awaitable<void> serve(Host& host, tcp::socket socket) {
  std::string pending;  // read, not yet taken by a request
  std::array<char, 16 * 1024> chunk;
  try {
    for (;;) {
      std::size_t head_end;
      const auto head_due = std::chrono::steady_clock::now() + head_limit();
      while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > kMaxHeaderBytes) co_return;
        if (std::chrono::steady_clock::now() >= head_due) co_return;  // trickled past its time
        const std::size_t n = co_await read_some(socket, asio::buffer(chunk), head_due);
        if (n == 0) co_return;  // idle: the peer is not sending a request
        pending.append(chunk.data(), n);
      }
      const std::size_t header_len = head_end + 4;
      if (header_len > kMaxHeaderBytes) co_return;
      Request req;
      if (!parse_head(std::string_view(pending).substr(0, header_len), req)) co_return;
      pending.erase(0, header_len);

      std::size_t body_len = 0;
      if (auto cl = req.headers.find("content-length"); cl != req.headers.end()) {
        const char* digits = cl->second.c_str();
        char* end = nullptr;
        errno = 0;
        const unsigned long long announced = std::strtoull(digits, &end, 10);
        if (errno != 0 || end == digits || *end != '\0' || cl->second.front() == '-') co_return;
        body_len = announced > kMaxBodyBytes ? kMaxBodyBytes + 1 : static_cast<std::size_t>(announced);
      }
      if (auto refused = refusal(host, req, body_len)) {
        // The body, if one follows, is never read: the connection ends here.
        const std::array<asio::const_buffer, 2> parts{asio::buffer(refused->head), asio::buffer(refused->body)};
        co_await asio::async_write(socket, parts, asio::use_awaitable);
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      // Straight into the body, once its size has passed the limit.
      req.body.resize(body_len);
      std::size_t have = std::min(body_len, pending.size());
      std::copy_n(pending.data(), have, req.body.data());
      pending.erase(0, have);
      while (have < body_len) {
        const std::size_t n = co_await read_some(socket, asio::buffer(req.body.data() + have, body_len - have));
        if (n == 0) co_return;
        have += n;
      }

      const Response out = co_await handle(host, req);
      const std::array<asio::const_buffer, 2> parts{asio::buffer(out.head), asio::buffer(out.body)};
      co_await asio::async_write(socket, parts, asio::use_awaitable);
      if (auto c = req.headers.find("connection"); c != req.headers.end() && lower(c->second) == "close") co_return;
    }
  } catch (const std::exception&) {
    // The browser closed the connection, or sent something we do not serve.
  }
}

asio::awaitable<void> accept_loop(Host& host, tcp::acceptor& acceptor) {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      // Out of descriptors, most likely: the connections held now end when
      // they fall idle, and accepting goes on after a pause.
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), serve(host, std::move(socket)), asio::detached);
  }
}

}  // namespace

int main() {
  platform::settle_client_environment();
  util::Runtime runtime;
  app::AppState state;
  app::CommandContext ctx{state, runtime};

  std::array<std::uint8_t, 24> raw{};
  if (!util::secure_random(raw)) return 1;
  std::string token;
  for (auto b : raw) token += fmt::format("{:02x}", b);

  Host host{ctx, token, 0, {}, {}};
  tcp::acceptor acceptor(runtime.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  host.port = acceptor.local_endpoint().port();
  std::printf("{\"port\":%u,\"token\":\"%s\"}\n", host.port, token.c_str());
  std::fflush(stdout);

  asio::co_spawn(runtime.io(), accept_loop(host, acceptor), asio::detached);
  asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
  std::promise<void> stop;
  signals.async_wait([&](const std::error_code&, int) { stop.set_value(); });
  stop.get_future().wait();
  std::_Exit(0);
}
