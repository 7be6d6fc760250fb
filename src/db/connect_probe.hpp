#pragma once
// Learning why a database client could not open its TCP connection.
//
// libpq and Connector/C report a failed connect only as a message. The
// pool's retry rule needs the kind (a refused connection is tried again, an
// unknown host or an unreachable network is not), so after such a failure we
// make the same connect ourselves and look at the system's answer. A refused
// probe costs the server nothing; one that connects is closed at once.

#include "src/db/pool.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <system_error>

namespace ostrafel::db {

struct AddressProbe {
  enum class Outcome {
    connected,  // something listens now: worth another attempt
    refused,    // nothing listens: worth another attempt
    failed,     // name unknown, network unreachable, ...: final
  };
  Outcome outcome;
  ConnectFailure failure;  // for `failed`: "error communicating with database: {}"
};

// Connects to `host`:`port` (a host beginning with "/" names the folder of a
// local socket "<host>/.s.PGSQL.<port>" when `unix_socket_file` is given).
// Honours cancellation.
asio::awaitable<AddressProbe> probe_server_address(const std::string& host, std::uint16_t port,
                                                   const std::string& unix_socket_file = {});

// "nothing is listening on {host}:{port}" ("[{host}]:{port}" for an IPv6
// address, the socket file's path for a local socket): a refused connect.
ConnectFailure refused_connect_failure(const std::string& host, std::uint16_t port,
                                       const std::string& unix_socket_file = {});

// "error communicating with database: {} (os error {})" for a system error.
ConnectFailure io_connect_failure(const std::error_code& ec);

// Whether a system error is of a connection-loss kind: reset, aborted, not
// connected, broken pipe, timed out.
bool is_connection_loss(const std::error_code& ec);

}  // namespace ostrafel::db
