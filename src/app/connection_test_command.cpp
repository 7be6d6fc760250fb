#include "src/app/commands.hpp"

namespace ostrafel::app {

OSTRAFEL_COMMAND(test_connection_params) { co_return not_implemented(args.command()); }

}  // namespace ostrafel::app
