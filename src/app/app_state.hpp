#pragma once
// The process-wide state shared by every command handler.

#include "src/db/registry.hpp"
#include "src/db/run_stop.hpp"
#include "src/store/reply_records.hpp"
#include "src/util/cancellation_token.hpp"
#include "src/util/locked.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrafel::aad {
struct EntraSettings;
}

namespace ostrafel::app {

struct SchemaCacheEntry {
  std::chrono::steady_clock::time_point stored_at;
  std::vector<store::SchemaTable> tables;
};

struct AppState {
  std::shared_ptr<db::ConnectionRegistry> registry = db::new_connection_registry();
  util::Locked<std::map<std::string, SchemaCacheEntry>> schema_cache;
  // The token of every execute_query run in progress or waiting for its turn,
  // per id (two tabs on one profile), each removing only its own; closing the
  // connection fires them all.
  util::Locked<std::map<std::string, std::vector<util::CancellationToken>>> cancel_tokens;
  // The token of every connection check and schema read in progress, per id:
  // Stop and a close of the id end their wait at once.
  util::Locked<std::map<std::string, std::vector<util::CancellationToken>>> open_tokens;
  // The Microsoft Entra sign-in of the connects and connection tests; null:
  // the production settings. Tests point it at a loopback authority.
  std::shared_ptr<const aad::EntraSettings> entra;
  // How long a run that Stop answered may still read its statement's end
  // before its connection is closed (db/run_stop.hpp).
  std::chrono::milliseconds stop_settle_limit = db::kStopSettleLimit;
  // How long a connection check or a schema read waits for a server that has
  // stopped answering; zero: the connect time-out of the profile's kind.
  std::chrono::milliseconds answer_limit{0};
  // The parts of a session tab's text that the page has handed over so far,
  // per key, until its last part comes (write_session_tab with "more").
  util::Locked<std::map<std::string, std::string>> session_tab_parts;
};

}  // namespace ostrafel::app
