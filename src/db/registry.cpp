#include "src/db/registry.hpp"

namespace ostrafel::db {

std::shared_ptr<ConnectionRegistry> new_connection_registry() {
  return std::make_shared<ConnectionRegistry>();
}

}  // namespace ostrafel::db
