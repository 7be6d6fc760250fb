#include "src/db/cancel.hpp"

#include "src/db/mysql/run.hpp"
#include "src/db/postgres/run.hpp"

#include <fmt/format.h>

namespace ostrafel::db {
namespace {

// PostgreSQL and MySQL: cancel the recorded statements through the id's pool
// ("SELECT pg_cancel_backend($1)" / "KILL QUERY ?" for each recorded id).
// The runs are stopped only once the server took every cancel: after a
// failed one the statement goes on, and so does its run.
asio::awaitable<std::expected<void, std::string>> cancel_on_server(ConnectionRegistry& registry, const std::string& id,
                                                                   store::DbKind kind,
                                                                   const std::function<void()>& stop_runs) {
  auto connection = registry.live_connection(id);
  if (!connection) {
    // Nothing is open yet: a run still connecting ends its connect.
    stop_runs();
    co_return std::expected<void, std::string>{};
  }
  if (connection_kind(*connection) != kind) {  // another kind
    stop_runs();
    co_return std::expected<void, std::string>{};
  }
  const ConnectionRegistry::CancelBatch batch = registry.begin_cancel(id);
  if (batch.sessions.empty()) {
    // Nothing runs on the server; a cancel already under way stops the runs
    // itself once the server took it.
    if (!batch.already_under_way) stop_runs();
    co_return std::expected<void, std::string>{};
  }
  for (std::size_t k = 0; k < batch.sessions.size(); ++k) {
    // Once its connection is in hand, the cancel is sent only while its
    // statement still runs: one that ended meanwhile withdrew it.
    const ConnectionRegistry::BackendTicket ticket = batch.tickets[k];
    const auto still_wanted = [&registry, &id, ticket] { return registry.claim_cancel(id, ticket); };
    std::expected<void, std::string> sent;
    if (kind == store::DbKind::Postgres) {
      sent = co_await cancel_postgres_session(*std::get<std::shared_ptr<PostgresPool>>(*connection), batch.sessions[k],
                                              still_wanted);
    } else {
      sent = co_await cancel_mysql_session(*std::get<std::shared_ptr<MySqlPool>>(*connection), batch.sessions[k],
                                           still_wanted);
    }
    if (!sent) {
      for (std::size_t rest = k; rest < batch.tickets.size(); ++rest) registry.end_cancel(id, batch.tickets[rest], false);
      co_return std::unexpected(fmt::format("cancel failed: {}", sent.error()));
    }
    registry.end_cancel(id, batch.tickets[k], true);
  }
  stop_runs();
  co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> cancel_running_query(std::shared_ptr<ConnectionRegistry> registry,
                                                                       std::string id, store::DbKind kind,
                                                                       std::function<void()> stop_runs) {
  switch (kind) {
    case store::DbKind::SqlServer:
      // The stopped run sends ATTENTION on its own session and waits for the
      // server's acknowledgement; nothing else is touched.
      stop_runs();
      co_return std::expected<void, std::string>{};
    case store::DbKind::Postgres:
    case store::DbKind::MySql: co_return co_await cancel_on_server(*registry, id, kind, stop_runs);
    case store::DbKind::Sqlite:
      // The run interrupts its own statement once its token fires.
      stop_runs();
      co_return std::expected<void, std::string>{};
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace ostrafel::db
