#pragma once
// MessageReader: the payload bytes of one server response, fed packet by
// packet, from which the token decoders read.
//
// How a transport drives the stream layer (tds/client does this over Asio):
//
//   MessageReader reader;            // one per connection, lives with it
//   SessionState session;            // packet size, transaction, last metadata
//   ...send a request; reader.start_response();
//   QueryStream q(reader, session);
//   for (;;) {
//     auto item = q.next();
//     if (item.pending()) {          // the decoder ran out of buffered bytes
//       Packet p = co_await fetch_next_packet();   // via PacketFramer
//       reader.feed(p);              // payload + its end-of-message flag
//       continue;                    // resumes inside the token, nothing re-read
//     }
//     if (item.ended()) break;       // response complete
//     if (item.failed()) ...;        // TdsError (Io => connection lost)
//     use(item.value());
//   }
//
// Decoders never wait past the end of the message: once a packet with status
// EndOfMessage has been fed, a decoder that needs more bytes than are buffered
// fails with the Io error "No more packets in the wire" instead of answering
// "pending". When the transport itself ends (or the framer fails) call
// end_of_transport(): the next read that lacks bytes fails the same way,
// even between tokens. Bytes that are already buffered are decoded without
// any further call into the transport (the fast path).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tds/codec/packet.hpp"

namespace ostrafel::tds {

class MessageReader {
 public:
  MessageReader() { buf_.reserve(16384); }

  // Appends one packet's payload; `end_of_message` is its status bit.
  void feed(std::span<const std::uint8_t> payload, bool end_of_message);
  void feed(const Packet& p) { feed(p.payload, p.end_of_message()); }

  // Called when a request has been written: the previous response's
  // end-of-message flag no longer applies.
  void start_response() { end_of_message_ = false; }
  // The transport has ended: no packet will follow.
  void end_of_transport() { transport_ended_ = true; }
  // Drops buffered bytes (the flush of an unread response).
  void clear() {
    buf_.clear();
    pos_ = 0;
  }

  bool end_of_message() const { return end_of_message_; }
  // No further bytes can arrive: the message ended or the transport did.
  bool exhausted() const { return end_of_message_ || transport_ended_; }
  std::size_t available() const { return buf_.size() - pos_; }
  // The last packet had EndOfMessage and every byte was consumed.
  bool message_complete() const { return end_of_message_ && available() == 0; }

  // Decoder side: the buffered bytes and how many of them were used.
  const std::uint8_t* data() const { return buf_.data() + pos_; }
  void consume(std::size_t n) { pos_ += n; }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  bool end_of_message_ = false;
  bool transport_ended_ = false;
};

}  // namespace ostrafel::tds
