#include "src/app/commands.hpp"

namespace ostrafel::app {

OSTRAFEL_COMMAND(open_connection) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(execute_query) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(execute_query_raw) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(cancel_query) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(refresh_schema) { co_return not_implemented(args.command()); }

}  // namespace ostrafel::app
