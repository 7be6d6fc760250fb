#include "src/store/records.hpp"

namespace ostrafel::store {

std::string_view to_name(DbKind kind) { return kDbKindNames[static_cast<std::size_t>(kind)]; }

std::string_view to_name(AuthMethod method) { return kAuthMethodNames[static_cast<std::size_t>(method)]; }

}  // namespace ostrafel::store
