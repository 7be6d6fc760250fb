#include "src/app/commands.hpp"

namespace ostrafel::app {

OSTRAFEL_COMMAND(list_connections) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(save_connection) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(delete_connection) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  co_return not_implemented(args.command());
}
OSTRAFEL_COMMAND(close_connection) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  co_return not_implemented(args.command());
}
OSTRAFEL_COMMAND(list_snippets) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(save_snippet) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(delete_snippet) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(read_history) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(write_history) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(read_session) { co_return not_implemented(args.command()); }
OSTRAFEL_COMMAND(write_session) { co_return not_implemented(args.command()); }

}  // namespace ostrafel::app
