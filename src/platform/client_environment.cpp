#include "src/platform/client_environment.hpp"

#include <cstdlib>

namespace ostrafel::platform {

void settle_client_environment() {
  static constexpr const char* kUnhonoured[] = {
      "PGSERVICE",   "PGSERVICEFILE", "PGSYSCONFDIR",           "PGHOSTADDR", "PGREQUIREPEER",
      "PGSSLCRL",    "PGSSLCRLDIR",   "PGSSLMAXPROTOCOLVERSION", "PGGSSLIB",
  };
  for (const char* name : kUnhonoured) ::unsetenv(name);
}

}  // namespace ostrafel::platform
