#pragma once
// The one error type of the TDS client. A failure is a value: every decoder,
// encoder and stream step returns its result or a TdsError. Callers branch on
// kind() only to tell a lost connection (Io) from every other failure; users
// see display().

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace ostrafel::tds {

// Kinds of I/O failure. The first five are the ones the protocol code raises
// itself; the rest mirror the operating system's socket errors.
enum class IoErrorKind : std::uint8_t {
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  BrokenPipe,
  Other,
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  HostUnreachable,
  NetworkUnreachable,
  TimedOut,
  Interrupted,
  WouldBlock,
};

const char* io_error_kind_name(IoErrorKind kind);

// A server ERROR token (also the payload of the Server error).
struct TokenError {
  std::uint32_t code = 0;
  std::uint8_t state = 0;
  std::uint8_t class_ = 0;
  std::string message;
  std::string server;
  std::string procedure;
  std::uint32_t line = 0;

  friend bool operator==(const TokenError&, const TokenError&) = default;
};

// "'{}' on server {} executing {} on line {} (code: {}, state: {}, class: {})"
std::string token_error_text(const TokenError& e);

enum class TdsErrorKind : std::uint8_t {
  Io,
  Protocol,
  Encoding,
  Conversion,
  Utf8,
  Utf16,
  ParseInt,
  Server,
  Tls,
  Routing,
  BulkInput,
};

class TdsError {
 public:
  static TdsError io(IoErrorKind kind, std::string message);
  static TdsError protocol(std::string text);
  static TdsError encoding(std::string text);
  static TdsError conversion(std::string text);
  static TdsError utf8();
  static TdsError utf16();
  static TdsError parse_int(std::string reason);
  static TdsError server(TokenError token);
  static TdsError tls(std::string text);
  static TdsError routing(std::string host, std::uint16_t port);
  static TdsError bulk_input(std::string text);

  TdsErrorKind kind() const { return kind_; }
  bool is_io() const { return kind_ == TdsErrorKind::Io; }
  IoErrorKind io_kind() const { return io_kind_; }
  // The carried text: the I/O message, the protocol/encoding/... text, the
  // parse failure's reason, or the routing host. Empty for Utf8/Utf16/Server.
  const std::string& text() const { return text_; }
  std::uint16_t port() const { return port_; }
  // Present exactly for Server errors.
  const TokenError* token() const { return kind_ == TdsErrorKind::Server ? &token_ : nullptr; }

  friend bool operator==(const TdsError&, const TdsError&) = default;

 private:
  explicit TdsError(TdsErrorKind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  TdsErrorKind kind_;
  IoErrorKind io_kind_ = IoErrorKind::Other;
  std::uint16_t port_ = 0;
  std::string text_;
  TokenError token_;
};

// The display texts, word for word (including "occured").
std::string tds_error_display(const TdsError& e);
// Debug form: variant name and fields.
std::string tds_error_debug(const TdsError& e);

// An operating-system or Asio error code as an Io error (kind mapped from errno).
TdsError io_error_from(const std::error_code& ec);

// The fixed I/O failures of the reading primitive.
TdsError no_more_packets();  // UnexpectedEof "No more packets in the wire"

}  // namespace ostrafel::tds
