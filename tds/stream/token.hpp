#pragma once
// TokenStream: the tokens of one server response, one per next() call.
//
// A transport feeds packet payloads into the MessageReader (see
// message_reader.hpp) and calls next() again whenever it answered pending();
// the token in progress continues where it stopped. The stream also keeps the
// connection's protocol state (SessionState) current: the latest column
// metadata (needed to decode rows), the packet size and the transaction
// descriptor announced by ENVCHANGE tokens, and the first server ERROR of the
// response, which ends the response as a Server error.

#include <cstdint>
#include <memory>
#include <optional>

#include "tds/codec/packet.hpp"
#include "tds/codec/token.hpp"
#include "tds/error.hpp"
#include "tds/stream/message_reader.hpp"
#include "tds/stream/poll.hpp"

namespace ostrafel::tds {

// The per-connection state that responses change; owned by the connection.
struct SessionState {
  std::uint32_t packet_size = k_default_packet_size;
  std::uint64_t transaction_descriptor = 0;
  std::shared_ptr<const TokenColMetaData> last_metadata;
};

class TokenStream {
 public:
  TokenStream(MessageReader& reader, SessionState& session);
  ~TokenStream();
  TokenStream(TokenStream&&) noexcept;
  TokenStream& operator=(TokenStream&&) = delete;

  // A token; pending (feed the next packet); ended (the response is complete);
  // or a failure. After an end or a failure the stream yields only ended().
  Poll<ReceivedToken> next();

  const std::optional<TokenError>& last_error() const { return last_error_; }

 private:
  struct Decoder;
  Poll<ReceivedToken> finish_token();

  MessageReader* reader_;
  SessionState* session_;
  std::unique_ptr<Decoder> dec_;
  std::optional<TokenError> last_error_;
  bool in_token_ = false;
  bool finished_ = false;
};

}  // namespace ostrafel::tds
