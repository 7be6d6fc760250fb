#pragma once
// The command handlers. Each decodes its own arguments (in the order
// its command lists them) and answers once.

#include "src/app/command.hpp"

namespace ostrafel::app {

#define OSTRAFEL_COMMAND(name) asio::awaitable<CommandResult> name(CommandContext& ctx, const CommandArgs& args)

// Store commands
OSTRAFEL_COMMAND(list_connections);
OSTRAFEL_COMMAND(save_connection);
OSTRAFEL_COMMAND(delete_connection);
OSTRAFEL_COMMAND(close_connection);
OSTRAFEL_COMMAND(list_snippets);
OSTRAFEL_COMMAND(save_snippet);
OSTRAFEL_COMMAND(delete_snippet);
OSTRAFEL_COMMAND(read_history);
OSTRAFEL_COMMAND(write_history);
OSTRAFEL_COMMAND(append_history);
OSTRAFEL_COMMAND(read_session);
OSTRAFEL_COMMAND(write_session);
OSTRAFEL_COMMAND(read_session_tab);
OSTRAFEL_COMMAND(write_session_tab);
OSTRAFEL_COMMAND(keep_session_tabs);

// Connection test
OSTRAFEL_COMMAND(test_connection_params);

// Query, open, schema and cancel commands
OSTRAFEL_COMMAND(open_connection);
OSTRAFEL_COMMAND(execute_query);
OSTRAFEL_COMMAND(execute_query_raw);
OSTRAFEL_COMMAND(cancel_query);
OSTRAFEL_COMMAND(refresh_schema);

// The page's own catalogue queries
OSTRAFEL_COMMAND(catalogue_query);

// Plain-file commands
OSTRAFEL_COMMAND(read_text_file);
OSTRAFEL_COMMAND(write_text_file);
OSTRAFEL_COMMAND(list_dir);
OSTRAFEL_COMMAND(open_download_folder);

}  // namespace ostrafel::app
