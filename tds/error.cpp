#include "tds/error.hpp"

#include <cerrno>
#include <fmt/format.h>

namespace ostrafel::tds {

const char* io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::Other: return "Other";
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::ConnectionRefused: return "ConnectionRefused";
    case IoErrorKind::ConnectionReset: return "ConnectionReset";
    case IoErrorKind::ConnectionAborted: return "ConnectionAborted";
    case IoErrorKind::NotConnected: return "NotConnected";
    case IoErrorKind::AddrInUse: return "AddrInUse";
    case IoErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case IoErrorKind::HostUnreachable: return "HostUnreachable";
    case IoErrorKind::NetworkUnreachable: return "NetworkUnreachable";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::WouldBlock: return "WouldBlock";
  }
  return "Other";
}

std::string token_error_text(const TokenError& e) {
  return fmt::format("'{}' on server {} executing {} on line {} (code: {}, state: {}, class: {})",
                     e.message, e.server, e.procedure, e.line, e.code, e.state, e.class_);
}

TdsError TdsError::io(IoErrorKind kind, std::string message) {
  TdsError e(TdsErrorKind::Io, std::move(message));
  e.io_kind_ = kind;
  return e;
}
TdsError TdsError::protocol(std::string text) { return TdsError(TdsErrorKind::Protocol, std::move(text)); }
TdsError TdsError::encoding(std::string text) { return TdsError(TdsErrorKind::Encoding, std::move(text)); }
TdsError TdsError::conversion(std::string text) { return TdsError(TdsErrorKind::Conversion, std::move(text)); }
TdsError TdsError::utf8() { return TdsError(TdsErrorKind::Utf8); }
TdsError TdsError::utf16() { return TdsError(TdsErrorKind::Utf16); }
TdsError TdsError::parse_int(std::string reason) { return TdsError(TdsErrorKind::ParseInt, std::move(reason)); }
TdsError TdsError::server(TokenError token) {
  TdsError e(TdsErrorKind::Server);
  e.token_ = std::move(token);
  return e;
}
TdsError TdsError::tls(std::string text) { return TdsError(TdsErrorKind::Tls, std::move(text)); }
TdsError TdsError::routing(std::string host, std::uint16_t port) {
  TdsError e(TdsErrorKind::Routing, std::move(host));
  e.port_ = port;
  return e;
}
TdsError TdsError::bulk_input(std::string text) { return TdsError(TdsErrorKind::BulkInput, std::move(text)); }

std::string tds_error_display(const TdsError& e) {
  switch (e.kind()) {
    case TdsErrorKind::Io: return fmt::format("An error occured during the attempt of performing I/O: {}", e.text());
    case TdsErrorKind::Protocol: return fmt::format("Protocol error: {}", e.text());
    case TdsErrorKind::Encoding: return fmt::format("Encoding error: {}", e.text());
    case TdsErrorKind::Conversion: return fmt::format("Conversion error: {}", e.text());
    case TdsErrorKind::Utf8: return "UTF-8 error";
    case TdsErrorKind::Utf16: return "UTF-16 error";
    case TdsErrorKind::ParseInt: return fmt::format("Error parsing an integer: {}", e.text());
    case TdsErrorKind::Server: return fmt::format("Token error: {}", token_error_text(*e.token()));
    case TdsErrorKind::Tls: return fmt::format("Error forming TLS connection: {}", e.text());
    case TdsErrorKind::Routing:
      return fmt::format("Server requested a connection to an alternative address: `{}:{}`", e.text(), e.port());
    case TdsErrorKind::BulkInput: return fmt::format("BULK UPLOAD input failure: {}", e.text());
  }
  return {};
}

std::string tds_error_debug(const TdsError& e) {
  switch (e.kind()) {
    case TdsErrorKind::Io:
      return fmt::format("Io {{ kind: {}, message: {:?} }}", io_error_kind_name(e.io_kind()), e.text());
    case TdsErrorKind::Protocol: return fmt::format("Protocol({:?})", e.text());
    case TdsErrorKind::Encoding: return fmt::format("Encoding({:?})", e.text());
    case TdsErrorKind::Conversion: return fmt::format("Conversion({:?})", e.text());
    case TdsErrorKind::Utf8: return "Utf8";
    case TdsErrorKind::Utf16: return "Utf16";
    case TdsErrorKind::ParseInt: return fmt::format("ParseInt({:?})", e.text());
    case TdsErrorKind::Server: return fmt::format("Server({:?})", token_error_text(*e.token()));
    case TdsErrorKind::Tls: return fmt::format("Tls({:?})", e.text());
    case TdsErrorKind::Routing: return fmt::format("Routing {{ host: {:?}, port: {} }}", e.text(), e.port());
    case TdsErrorKind::BulkInput: return fmt::format("BulkInput({:?})", e.text());
  }
  return {};
}

namespace {
IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case ENOTCONN: return IoErrorKind::NotConnected;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return IoErrorKind::AddrNotAvailable;
    case EHOSTUNREACH: return IoErrorKind::HostUnreachable;
    case ENETUNREACH: return IoErrorKind::NetworkUnreachable;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case EINVAL: return IoErrorKind::InvalidInput;
    default: return IoErrorKind::Other;
  }
}
}  // namespace

TdsError io_error_from(const std::error_code& ec) {
  IoErrorKind kind = IoErrorKind::Other;
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    kind = kind_of_errno(ec.value());
  } else if (ec.default_error_condition().category() == std::generic_category()) {
    kind = kind_of_errno(ec.default_error_condition().value());
  }
  return TdsError::io(kind, ec.message());
}

TdsError no_more_packets() { return TdsError::io(IoErrorKind::UnexpectedEof, "No more packets in the wire"); }

}  // namespace ostrafel::tds
