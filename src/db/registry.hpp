#pragma once
// The registry of open connections, keyed by connection id.

#include <memory>

namespace ostrafel::db {

class ConnectionRegistry {
 public:
  ConnectionRegistry() = default;
};

std::shared_ptr<ConnectionRegistry> new_connection_registry();

}  // namespace ostrafel::db
