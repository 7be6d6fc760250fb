#include "tds/client/client.hpp"

#include "tds/client/transport.hpp"

namespace ostrafel::tds {
namespace {

// A failure while waiting for the next packet: transport errors stay what
// they are; a framing error becomes an Io error (broken pipe) with its text.
TdsError as_packet_read_error(TdsError e) {
  if (e.is_io()) return e;
  return TdsError::io(IoErrorKind::BrokenPipe, tds_error_display(e));
}

}  // namespace

// ---- Response ---------------------------------------------------------------

Response::Response(TdsClient& client)
    : client_(&client),
      stream_(client.reader_, client.session_, [c = &client](std::string&& name) { c->note_database(std::move(name)); }) {}
Response::Response(Response&&) noexcept = default;
Response::~Response() = default;

Poll<QueryItem> Response::poll() {
  Poll<QueryItem> item = stream_.next();
  if (item.is_ready()) {
    if (const auto* done = std::get_if<QueryDone>(&item.value()); done && (done->status & DoneAttention)) {
      client_->attention_pending_ = false;
    }
  }
  return item;
}

asio::awaitable<std::expected<void, TdsError>> Response::receive() { co_return co_await client_->receive_packets(); }

asio::awaitable<std::expected<std::optional<QueryItem>, TdsError>> Response::next() {
  for (;;) {
    auto item = poll();
    if (item.pending()) {
      auto r = co_await receive();
      if (!r) {
        stream_.end();
        co_return std::unexpected(std::move(r.error()));
      }
      continue;
    }
    if (item.ended()) co_return std::optional<QueryItem>{};
    if (item.failed()) co_return std::unexpected(std::move(item.error()));
    co_return std::optional<QueryItem>{std::move(item.value())};
  }
}

asio::awaitable<std::expected<void, TdsError>> Response::peek() {
  for (;;) {
    auto first = stream_.peek();
    if (first.pending()) {
      auto r = co_await receive();
      if (!r) stream_.fail(std::move(r.error()));
      continue;
    }
    if (first.failed()) co_return std::unexpected(std::move(first.error()));
    co_return std::expected<void, TdsError>{};
  }
}

// ---- TdsClient ----------------------------------------------------------------

TdsClient::TdsClient(asio::ip::tcp::socket socket) : transport_(std::make_unique<Transport>(std::move(socket))) {}
TdsClient::~TdsClient() = default;

bool TdsClient::encrypted() const { return transport_->encrypted(); }
std::string TdsClient::tls_version() const { return transport_->tls() ? transport_->tls()->version() : std::string{}; }
bool TdsClient::usable() const { return !broken_ && transport_->is_open(); }
void TdsClient::close() { transport_->close(); }

void TdsClient::note_database(std::string name) {
  database_ = std::move(name);
  ++database_reports_;
}

TdsError TdsClient::lost(TdsError error) {
  // A cancelled read took nothing off the socket: the rest of the response
  // is read and dropped before the next request.
  if (is_read_cancelled(error)) return error;
  if (!broken_) broken_ = error;
  reader_.end_of_transport();
  transport_->close();
  return error;
}

asio::awaitable<std::expected<void, TdsError>> TdsClient::send_request(PacketType type,
                                                                       std::span<const std::uint8_t> payload) {
  if (broken_) co_return std::unexpected(*broken_);
  PacketHeader header;
  header.type = type;
  header.id = packet_ids_.take();
  reader_.start_response();
  // Until the whole message is out, leaving this frame (an error, a
  // cancellation, the frame destroyed) leaves a half-written request.
  struct HalfWritten {
    TdsClient* client;
    bool armed = true;
    ~HalfWritten() {
      if (armed) client->lost(write_abandoned());
    }
  } guard{this};
  auto sent = co_await transport_->send_message(header, payload, session_.packet_size);
  guard.armed = false;
  if (!sent) co_return std::unexpected(lost(std::move(sent.error())));
  co_return std::expected<void, TdsError>{};
}

asio::awaitable<std::expected<void, TdsError>> TdsClient::receive_packets() {
  if (broken_) co_return std::unexpected(*broken_);
  // A correct server sends nothing after its end-of-message packet.
  if (reader_.end_of_message()) co_return std::unexpected(no_more_packets());
  bool fed = false;
  for (;;) {
    auto buffered = transport_->buffered_packet();
    if (!buffered) co_return std::unexpected(lost(as_packet_read_error(std::move(buffered.error()))));
    std::optional<Packet> packet = std::move(*buffered);
    if (!packet) {
      if (fed) co_return std::expected<void, TdsError>{};
      auto read = co_await transport_->read_packet();
      if (!read) co_return std::unexpected(lost(as_packet_read_error(std::move(read.error()))));
      if (!*read) co_return std::unexpected(lost(no_more_packets()));
      packet = std::move(*read);
    }
    reader_.feed(*packet);
    fed = true;
    if (packet->end_of_message()) co_return std::expected<void, TdsError>{};
  }
}

asio::awaitable<std::expected<void, TdsError>> TdsClient::flush_unread_packets() {
  if (broken_) co_return std::unexpected(*broken_);
  // What the server still sends for a cancel nobody waited for cannot be
  // told from the answer to the next request.
  if (attention_pending_) {
    co_return std::unexpected(lost(TdsError::io(
        IoErrorKind::ConnectionAborted, "the session was closed because a cancel was left unacknowledged")));
  }
  reader_.clear();
  if (reader_.end_of_message()) co_return std::expected<void, TdsError>{};
  for (;;) {
    auto packet = co_await transport_->read_packet();
    if (!packet) co_return std::unexpected(lost(as_packet_read_error(std::move(packet.error()))));
    if (!*packet) co_return std::expected<void, TdsError>{};  // the stream ended; the next send tells
    if ((*packet)->end_of_message()) {
      reader_.feed(std::span<const std::uint8_t>{}, true);
      reader_.clear();
      co_return std::expected<void, TdsError>{};
    }
  }
}

asio::awaitable<std::expected<Response, TdsError>> TdsClient::send_batch_query(std::string_view sql) {
  if (auto flushed = co_await flush_unread_packets(); !flushed) co_return std::unexpected(std::move(flushed.error()));
  std::vector<std::uint8_t> payload;
  payload.reserve(22 + sql.size() * 2);
  if (auto encoded = encode_sql_batch(sql, session_.transaction_descriptor, payload); !encoded) {
    co_return std::unexpected(std::move(encoded.error()));
  }
  if (auto sent = co_await send_request(PacketType::SQLBatch, payload); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  Response response(*this);
  if (auto first = co_await response.peek(); !first) co_return std::unexpected(std::move(first.error()));
  co_return std::move(response);
}

asio::awaitable<std::expected<Response, TdsError>> TdsClient::send_batch(std::string_view sql) {
  if (auto flushed = co_await flush_unread_packets(); !flushed) co_return std::unexpected(std::move(flushed.error()));
  std::vector<std::uint8_t> payload;
  payload.reserve(22 + sql.size() * 2);
  if (auto encoded = encode_sql_batch(sql, session_.transaction_descriptor, payload); !encoded) {
    co_return std::unexpected(std::move(encoded.error()));
  }
  if (auto sent = co_await send_request(PacketType::SQLBatch, payload); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return Response(*this);
}

asio::awaitable<std::expected<void, TdsError>> TdsClient::send_attention() {
  if (broken_) co_return std::unexpected(*broken_);
  if (attention_pending_) co_return std::expected<void, TdsError>{};
  PacketHeader header;
  header.type = PacketType::AttentionSignal;
  header.id = packet_ids_.take();
  attention_pending_ = true;
  // The reader keeps the response being read: an attention is no request.
  struct HalfWritten {
    TdsClient* client;
    bool armed = true;
    ~HalfWritten() {
      if (armed) client->lost(write_abandoned());
    }
  } guard{this};
  auto sent = co_await transport_->send_message(header, {}, session_.packet_size);
  guard.armed = false;
  if (!sent) co_return std::unexpected(lost(std::move(sent.error())));
  co_return std::expected<void, TdsError>{};
}

asio::awaitable<std::expected<void, TdsError>> TdsClient::read_attention_ack() {
  while (attention_pending_) {
    if (broken_) co_return std::unexpected(*broken_);
    reader_.clear();
    reader_.start_response();
    Response message(*this);
    for (;;) {
      auto item = co_await message.next();
      if (!item) {
        // A server error inside the message is no failure of the session.
        if (item.error().is_io()) co_return std::unexpected(std::move(item.error()));
        break;
      }
      if (!*item) break;
      if (const auto* done = std::get_if<QueryDone>(&**item); done && (done->status & DoneAttention)) {
        attention_pending_ = false;
      }
    }
  }
  co_return std::expected<void, TdsError>{};
}

asio::awaitable<std::expected<Response, TdsError>> TdsClient::send_rpc(RpcRequest request) {
  if (auto flushed = co_await flush_unread_packets(); !flushed) co_return std::unexpected(std::move(flushed.error()));
  request.transaction_descriptor = session_.transaction_descriptor;
  std::vector<std::uint8_t> payload;
  if (auto encoded = encode_rpc_request(request, payload); !encoded) co_return std::unexpected(std::move(encoded.error()));
  if (auto sent = co_await send_request(PacketType::Rpc, payload); !sent) co_return std::unexpected(std::move(sent.error()));
  Response response(*this);
  if (auto first = co_await response.peek(); !first) co_return std::unexpected(std::move(first.error()));
  co_return std::move(response);
}

asio::awaitable<std::expected<Response, TdsError>> TdsClient::send_rpc_query(std::string_view statement) {
  RpcRequest request = sp_executesql(std::string(statement), {}, session_.transaction_descriptor);
  co_return co_await send_rpc(std::move(request));
}

}  // namespace ostrafel::tds
