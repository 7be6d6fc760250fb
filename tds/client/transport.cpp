#include "tds/client/transport.hpp"

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

namespace ostrafel::tds {
namespace {

// Bytes asked of the socket per read. Large reads keep a big result moving
// in few system calls.
constexpr std::size_t k_read_size = 64 * 1024;
// Plaintext taken out of TLS per step (one record is at most 16 KiB).
constexpr std::size_t k_tls_plain_size = 16 * 1024;

}  // namespace

TdsError read_cancelled() { return TdsError::io(IoErrorKind::Interrupted, "the read was cancelled"); }
bool is_read_cancelled(const TdsError& e) { return e.is_io() && e.io_kind() == IoErrorKind::Interrupted; }
TdsError write_abandoned() {
  return TdsError::io(IoErrorKind::ConnectionAborted,
                      "the session was closed because a request was abandoned while it was being sent");
}

Transport::Transport(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
Transport::~Transport() = default;

void Transport::close() {
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

asio::awaitable<std::expected<std::size_t, TdsError>> Transport::read_raw(std::span<std::uint8_t> into) {
  std::error_code ec;
  const std::size_t n =
      co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec == asio::error::operation_aborted) co_return std::unexpected(read_cancelled());
  if (ec) co_return std::unexpected(io_error_from(ec));
  co_return n;
}

asio::awaitable<std::expected<void, TdsError>> Transport::write_raw(std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) co_return std::unexpected(write_abandoned());
  if (ec) co_return std::unexpected(io_error_from(ec));
  co_return std::expected<void, TdsError>{};
}

asio::awaitable<std::expected<bool, TdsError>> Transport::fill() {
  if (!tls_) {
    std::span<std::uint8_t> room = framer_.prepare(k_read_size);
    auto n = co_await read_raw(room);
    if (!n) {
      framer_.commit(0);
      co_return std::unexpected(std::move(n.error()));
    }
    framer_.commit(*n);
    co_return *n > 0;
  }
  for (;;) {
    std::span<std::uint8_t> room = framer_.prepare(k_tls_plain_size);
    auto got = tls_->read(room);
    framer_.commit(got ? *got : 0);
    if (!got) co_return std::unexpected(std::move(got.error()));
    if (*got > 0) co_return true;
    if (tls_->closed()) co_return false;
    raw_.resize(k_read_size);
    auto n = co_await read_raw(raw_);
    if (!n) co_return std::unexpected(std::move(n.error()));
    if (*n == 0) co_return false;
    tls_->feed(std::span<const std::uint8_t>(raw_.data(), *n));
  }
}

std::expected<std::optional<Packet>, TdsError> Transport::buffered_packet() { return framer_.decode(); }

asio::awaitable<std::expected<std::optional<Packet>, TdsError>> Transport::read_packet() {
  for (;;) {
    auto packet = framer_.decode();
    if (!packet || *packet) co_return packet;
    if (eof_) co_return framer_.decode_eof();
    auto more = co_await fill();
    if (!more) co_return std::unexpected(std::move(more.error()));
    if (!*more) eof_ = true;
  }
}

asio::awaitable<std::expected<void, TdsError>> Transport::send_message(PacketHeader header,
                                                                       std::span<const std::uint8_t> payload,
                                                                       std::uint32_t packet_size) {
  if (packet_size <= k_packet_header_size || packet_size > 0xFFFF) {
    co_return std::unexpected(TdsError::protocol(fmt::format("cannot send with packet size {}", packet_size)));
  }
  const std::size_t limit = packet_size - k_packet_header_size;
  // The packet buffer may hold the login's password: cleared however this ends.
  struct Wipe {
    std::vector<std::uint8_t>& bytes;
    ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe{out_};
  std::size_t at = 0;
  std::vector<std::uint8_t> cipher;
  // An empty payload is one packet of its header alone (ATTENTION).
  bool first = true;
  while (at < payload.size() || first) {
    first = false;
    const std::size_t n = std::min(limit, payload.size() - at);
    header.status = at + n == payload.size() ? PacketStatus::EndOfMessage : PacketStatus::NormalMessage;
    out_.clear();
    if (auto encoded = encode_packet(header, payload.subspan(at, n), out_); !encoded) {
      co_return std::unexpected(std::move(encoded.error()));
    }
    at += n;
    if (tls_) {
      if (auto w = tls_->write(out_); !w) co_return std::unexpected(std::move(w.error()));
      cipher.clear();
      tls_->take_output(cipher);
      if (auto w = co_await write_raw(cipher); !w) co_return w;
    } else {
      if (auto w = co_await write_raw(out_); !w) co_return w;
    }
  }
  co_return std::expected<void, TdsError>{};
}

asio::awaitable<std::expected<void, TdsError>> Transport::start_tls(std::unique_ptr<TlsSession> tls) {
  std::vector<std::uint8_t> flight;
  for (;;) {
    auto done = tls->handshake();
    if (!done) co_return std::unexpected(std::move(done.error()));
    if (tls->has_output()) {
      // One flush of the TLS client is one PRELOGIN packet with id 0.
      flight.assign(k_packet_header_size, 0);
      tls->take_output(flight);
      auto header = header_with_length(static_cast<std::uint32_t>(flight.size()), 0);
      if (!header) co_return std::unexpected(TdsError::io(IoErrorKind::InvalidInput, "Could not encode header."));
      header->type = PacketType::PreLogin;
      header->status = PacketStatus::EndOfMessage;
      (void)encode_packet_header(*header, std::span<std::uint8_t>(flight.data(), k_packet_header_size));
      if (auto w = co_await write_raw(flight); !w) co_return w;
    }
    if (*done) break;
    auto packet = co_await read_packet();
    if (!packet) co_return std::unexpected(std::move(packet.error()));
    if (!*packet) {
      co_return std::unexpected(TdsError::io(IoErrorKind::UnexpectedEof, "the server closed the connection during the TLS handshake"));
    }
    if ((*packet)->header.type != PacketType::PreLogin) {
      co_return std::unexpected(TdsError::io(
          IoErrorKind::InvalidData, fmt::format("a {} packet arrived during the TLS handshake",
                                                packet_type_name((*packet)->header.type))));
    }
    tls->feed((*packet)->payload);
  }
  // Whole handshake packets that arrived after the last step belong to TLS.
  while (auto packet = framer_.decode()) {
    if (!*packet) break;
    if ((*packet)->header.type == PacketType::PreLogin) tls->feed((*packet)->payload);
  }
  framer_.clear();
  tls_ = std::move(tls);
  co_return std::expected<void, TdsError>{};
}

void Transport::drop_tls() {
  tls_.reset();
  framer_.clear();
  raw_.clear();
}

}  // namespace ostrafel::tds
