#pragma once
// TdsClient: one logged-in TDS session over a TCP socket (with TLS as
// negotiated), the requests it sends and the response it reads back.
//
//   auto client = co_await tds_connect(config, std::move(socket));
//   auto response = co_await client->send_batch_query("SELECT 1");
//   for (;;) {
//     auto item = response->poll();               // decodes what is buffered
//     if (item.pending()) {                       // needs the next packet
//       if (auto r = co_await response->receive(); !r) ...;   // Io => session lost
//       continue;
//     }
//     if (item.ended()) break;                    // the response is complete
//     if (item.failed()) ...;                     // first server ERROR, or a decoding failure
//     use(item.value());
//   }
//
// One operation at a time: the application keeps a client behind an
// asynchronous lock. A response left unread is discarded before the next
// request; a request abandoned while it was being written closes the
// session, since a half-written message can be neither finished nor skipped.
//
// Cancelling the request whose response is being read: send_attention(),
// then keep reading that response (it may end early, or the acknowledgement
// may come inside it: a DONE with DoneAttention), and read_attention_ack()
// once it has ended without one. Until the acknowledgement has been read
// the session takes no request.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tds/client/config.hpp"
#include "tds/codec/packet.hpp"
#include "tds/codec/rpc_request.hpp"
#include "tds/error.hpp"
#include "tds/stream/message_reader.hpp"
#include "tds/stream/poll.hpp"
#include "tds/stream/query.hpp"
#include "tds/stream/token.hpp"

namespace ostrafel::tds {

class Transport;
class TdsClient;

// The items of one response (rows, result-set metadata, messages, counts),
// read off the client's connection. It also follows the database changes
// that the server reports, which the client remembers.
class Response {
 public:
  Response(Response&&) noexcept;
  ~Response();

  // Decodes from what has arrived: an item, pending (call receive()), the end
  // of the response, or its failure (after the response's last token: the
  // first server ERROR of the response).
  Poll<QueryItem> poll();
  // Takes the next packets of this response off the connection.
  asio::awaitable<std::expected<void, TdsError>> receive();
  // poll() and receive() in one: an item, nothing at the end, or the failure.
  asio::awaitable<std::expected<std::optional<QueryItem>, TdsError>> next();
  // Waits for the first token without taking it; fails with a copy of the
  // error when the response starts with one (next() then yields it too).
  asio::awaitable<std::expected<void, TdsError>> peek();

 private:
  friend class TdsClient;
  explicit Response(TdsClient& client);

  TdsClient* client_;
  QueryStream stream_;
};

class TdsClient {
 public:
  ~TdsClient();
  TdsClient(const TdsClient&) = delete;
  TdsClient& operator=(const TdsClient&) = delete;

  // The whole text as one SQL batch request.
  asio::awaitable<std::expected<Response, TdsError>> send_batch_query(std::string_view sql);
  // sp_executesql with the statement and an empty parameter list.
  asio::awaitable<std::expected<Response, TdsError>> send_rpc_query(std::string_view statement);
  // The whole text as one SQL batch request, answered as soon as it is sent
  // (the response's first token not yet read).
  asio::awaitable<std::expected<Response, TdsError>> send_batch(std::string_view sql);
  // Any RPC request (the transaction descriptor is filled in here).
  asio::awaitable<std::expected<Response, TdsError>> send_rpc(RpcRequest request);

  // Sends ATTENTION for the request whose response is being read (that
  // request was written whole). Once.
  asio::awaitable<std::expected<void, TdsError>> send_attention();
  // After the response that was being read has ended without the
  // acknowledgement: reads whole messages, dropping their rows, until one
  // holds DONE with DoneAttention. Transaction and database changes on the
  // way still count.
  asio::awaitable<std::expected<void, TdsError>> read_attention_ack();
  // An attention was sent and its acknowledgement not read yet.
  bool attention_pending() const { return attention_pending_; }

  // Reads and drops what is left of the previous response.
  asio::awaitable<std::expected<void, TdsError>> flush_unread_packets();

  std::uint32_t packet_size() const { return session_.packet_size; }
  std::uint64_t transaction_descriptor() const { return session_.transaction_descriptor; }
  std::uint8_t next_packet_id() const { return packet_ids_.next; }
  std::uint32_t tds_version() const { return 0x74000004; }
  EncryptionLevel encryption() const { return encryption_; }
  // Whether the session still runs over TLS.
  bool encrypted() const;
  std::string tls_version() const;
  // The session's database as the server last reported it (login or USE),
  // and how many times it has reported one.
  const std::optional<std::string>& database() const { return database_; }
  std::uint64_t database_reports() const { return database_reports_; }
  // False once the connection is known to be lost or was closed.
  bool usable() const;

  // Closes the socket at once.
  void close();

 private:
  friend class Response;
  friend asio::awaitable<std::expected<std::unique_ptr<TdsClient>, TdsError>> tds_connect(TdsConfig,
                                                                                         asio::ip::tcp::socket);
  explicit TdsClient(asio::ip::tcp::socket socket);
  // PRELOGIN, TLS, LOGIN7 and the login answer (connect.cpp).
  asio::awaitable<std::expected<void, TdsError>> login(TdsConfig& config);
  asio::awaitable<std::expected<void, TdsError>> read_login_response();

  // Sends one request message with the next packet id.
  asio::awaitable<std::expected<void, TdsError>> send_request(PacketType type, std::span<const std::uint8_t> payload);
  // The next packets of the current server message into the reader.
  asio::awaitable<std::expected<void, TdsError>> receive_packets();
  void note_database(std::string name);
  TdsError lost(TdsError error);

  std::unique_ptr<Transport> transport_;
  SessionState session_;
  MessageReader reader_;
  PacketIdCounter packet_ids_;
  EncryptionLevel encryption_ = EncryptionLevel::NotSupported;
  std::optional<std::string> database_;
  std::uint64_t database_reports_ = 0;
  // Set when the connection can no longer carry requests (a request was
  // abandoned half-written, or the transport failed or ended).
  std::optional<TdsError> broken_;
  bool attention_pending_ = false;
};

// Runs PRELOGIN, TLS as negotiated, LOGIN7 and the login answer on a
// connected socket, within config.login_timeout. Takes ownership of both;
// on failure the socket is closed.
asio::awaitable<std::expected<std::unique_ptr<TdsClient>, TdsError>> tds_connect(TdsConfig config,
                                                                               asio::ip::tcp::socket socket);

}  // namespace ostrafel::tds
