#pragma once
// The packet transport of one connection: whole TDS packets over the TCP
// socket, or over TLS on that socket, plus the TLS handshake carried inside
// PRELOGIN packets. Internal to the client (tds/client).

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tds/client/tls.hpp"
#include "tds/codec/packet.hpp"
#include "tds/error.hpp"

namespace ostrafel::tds {

// A read given up by its caller (the socket is unchanged: nothing was taken
// off it), and a write given up part-way (the stream holds half a message).
TdsError read_cancelled();
bool is_read_cancelled(const TdsError& e);
TdsError write_abandoned();

class Transport {
 public:
  explicit Transport(asio::ip::tcp::socket socket);
  ~Transport();

  // Sends one message: the payload cut into packets of at most
  // packet_size - 8 bytes, all with the header's type and id, the last
  // marked end-of-message; each packet is written out before the next is cut.
  asio::awaitable<std::expected<void, TdsError>> send_message(PacketHeader header,
                                                              std::span<const std::uint8_t> payload,
                                                              std::uint32_t packet_size);

  // The next whole packet; nothing at a clean end of the stream. Framing
  // errors are the codec's (Protocol or Io "bytes remaining on stream").
  asio::awaitable<std::expected<std::optional<Packet>, TdsError>> read_packet();
  // A packet that is already whole in the buffers, without reading.
  std::expected<std::optional<Packet>, TdsError> buffered_packet();

  // Runs the TLS handshake of `tls` with every flight carried in PRELOGIN
  // packets; afterwards TLS records travel straight on the socket.
  asio::awaitable<std::expected<void, TdsError>> start_tls(std::unique_ptr<TlsSession> tls);
  // Back to the bare socket: the TLS state is discarded (no close_notify).
  void drop_tls();
  bool encrypted() const { return tls_ != nullptr; }
  const TlsSession* tls() const { return tls_.get(); }

  // Closes the socket at once; later operations fail.
  void close();
  bool is_open() const { return socket_.is_open(); }

 private:
  // Raw stream bytes (ciphertext under TLS): count, or 0 at the end.
  asio::awaitable<std::expected<std::size_t, TdsError>> read_raw(std::span<std::uint8_t> into);
  asio::awaitable<std::expected<void, TdsError>> write_raw(std::span<const std::uint8_t> bytes);
  // Reads once and moves what arrived (decrypted) into the framer; false at
  // the end of the stream.
  asio::awaitable<std::expected<bool, TdsError>> fill();

  asio::ip::tcp::socket socket_;
  std::unique_ptr<TlsSession> tls_;
  PacketFramer framer_;
  std::vector<std::uint8_t> raw_;     // bytes read from the socket
  std::vector<std::uint8_t> out_;     // bytes for the socket (one packet, or its TLS records)
  bool eof_ = false;
};

}  // namespace ostrafel::tds
