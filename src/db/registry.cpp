#include "src/db/registry.hpp"

#include <utility>

namespace ostrafel::db {

ConnectionRegistry::ConnectionRegistry(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

bool ConnectionRegistry::has_connection(const std::string& id) const {
  return connections_.with([&](const auto& m) { return m.contains(id); });
}

std::expected<DbConnection, std::string> ConnectionRegistry::live_connection(const std::string& id) const {
  return connections_.with([&](const auto& m) -> std::expected<DbConnection, std::string> {
    if (auto it = m.find(id); it != m.end()) return it->second;
    return std::unexpected(std::string("connection lost"));
  });
}

void ConnectionRegistry::store_connection(const std::string& id, DbConnection connection) {
  // The replaced share is let go after the lock, so that closing it (a file,
  // a socket) never happens while other ids wait for the map.
  DbConnection replaced = connections_.with([&](auto& m) {
    DbConnection old;
    auto [it, inserted] = m.try_emplace(id, std::move(connection));
    if (!inserted) {
      old = std::exchange(it->second, std::move(connection));
    }
    return old;
  });
}

std::uint64_t ConnectionRegistry::release_count(const std::string& id) const {
  return release_counts_.with([&](const auto& m) -> std::uint64_t {
    auto it = m.find(id);
    return it == m.end() ? 0 : it->second;
  });
}

void ConnectionRegistry::mark_released(const std::string& id) {
  release_counts_.with([&](auto& m) { ++m[id]; });
}

bool ConnectionRegistry::store_connection_unless_released(const std::string& id, DbConnection connection,
                                                          std::uint64_t seen) {
  if (release_count(id) != seen) return false;
  const DbConnection ours = connection;
  store_connection(id, std::move(connection));
  if (release_count(id) == seen) return true;
  // Released between the check and the store: take ours out again, unless
  // another connection took its place.
  DbConnection removed = connections_.with([&](auto& m) {
    DbConnection old;
    if (auto it = m.find(id); it != m.end() && it->second == ours) {
      old = std::move(it->second);
      m.erase(it);
    }
    return old;
  });
  return false;
}

void ConnectionRegistry::discard_connection(const std::string& id) {
  {
    DbConnection removed = connections_.with([&](auto& m) {
      DbConnection old;
      if (auto it = m.find(id); it != m.end()) {
        old = std::move(it->second);
        m.erase(it);
      }
      return old;
    });
  }
  sqlserver_verified_at_.with([&](auto& m) { m.erase(id); });
}

void ConnectionRegistry::mark_sqlserver_verified(const std::string& id) {
  sqlserver_verified_at_.with([&](auto& m) { m[id] = clock_->now(); });
}

std::optional<std::chrono::steady_clock::duration> ConnectionRegistry::sqlserver_verified_elapsed(
    const std::string& id) const {
  return sqlserver_verified_at_.with([&](const auto& m) -> std::optional<std::chrono::steady_clock::duration> {
    auto it = m.find(id);
    if (it == m.end()) return std::nullopt;
    const auto elapsed = clock_->now() - it->second;
    return elapsed < elapsed.zero() ? elapsed.zero() : elapsed;
  });
}

ConnectionRegistry::BackendTicket ConnectionRegistry::set_backend_id(const std::string& id,
                                                                     std::uint64_t session_id) {
  const BackendTicket ticket = next_ticket_++;
  backend_ids_.with([&](auto& m) { m[id].push_back(BackendRecord{ticket, session_id}); });
  return ticket;
}

ConnectionRegistry::RecordEnd ConnectionRegistry::remove_backend_id(const std::string& id, BackendTicket ticket) {
  return backend_ids_.with([&](auto& m) {
    auto it = m.find(id);
    if (it == m.end()) return RecordEnd::taken;
    RecordEnd end = RecordEnd::taken;
    for (auto r = it->second.begin(); r != it->second.end(); ++r) {
      if (r->ticket != ticket) continue;
      if (r->cancel == BackendRecord::Cancel::sending) return RecordEnd::sending;  // stays until end_cancel
      end = r->cancel == BackendRecord::Cancel::pending ? RecordEnd::withdrawn : RecordEnd::untouched;
      it->second.erase(r);
      break;
    }
    if (it->second.empty()) m.erase(it);
    return end;
  });
}

void ConnectionRegistry::drop_backend_id(const std::string& id, BackendTicket ticket) {
  backend_ids_.with([&](auto& m) {
    auto it = m.find(id);
    if (it == m.end()) return;
    std::erase_if(it->second, [&](const BackendRecord& r) { return r.ticket == ticket; });
    if (it->second.empty()) m.erase(it);
  });
}

bool ConnectionRegistry::claim_cancel(const std::string& id, BackendTicket ticket) {
  return backend_ids_.with([&](auto& m) {
    auto it = m.find(id);
    if (it == m.end()) return false;
    for (BackendRecord& r : it->second) {
      if (r.ticket != ticket || r.cancel != BackendRecord::Cancel::pending) continue;
      r.cancel = BackendRecord::Cancel::sending;
      return true;
    }
    return false;
  });
}

ConnectionRegistry::CancelBatch ConnectionRegistry::begin_cancel(const std::string& id) {
  CancelBatch batch = backend_ids_.with([&](auto& m) {
    CancelBatch batch;
    if (auto it = m.find(id); it != m.end()) {
      for (BackendRecord& r : it->second) {
        if (r.cancel != BackendRecord::Cancel::none) {
          batch.already_under_way = true;
          continue;
        }
        r.cancel = BackendRecord::Cancel::pending;
        batch.sessions.push_back(r.session_id);
        batch.tickets.push_back(r.ticket);
      }
    }
    return batch;
  });
  if (!batch.tickets.empty()) cancels_in_flight_.with([&](auto& m) { m[id].count += batch.tickets.size(); });
  return batch;
}

std::optional<util::CancellationToken> ConnectionRegistry::cancels_under_way(const std::string& id) const {
  return cancels_in_flight_.with([&](const auto& m) -> std::optional<util::CancellationToken> {
    if (auto it = m.find(id); it != m.end()) return it->second.over;
    return std::nullopt;
  });
}

void ConnectionRegistry::end_cancel(const std::string& id, BackendTicket ticket, bool reached_server) {
  // The record first: a run woken by the end of the cancels finds it as the
  // cancel left it.
  backend_ids_.with([&](auto& m) {
    auto it = m.find(id);
    if (it == m.end()) return;
    for (auto r = it->second.begin(); r != it->second.end(); ++r) {
      if (r->ticket != ticket) continue;
      if (reached_server) {
        it->second.erase(r);
      } else {
        r->cancel = BackendRecord::Cancel::none;
      }
      break;
    }
    if (it->second.empty()) m.erase(it);
  });
  std::optional<util::CancellationToken> over = cancels_in_flight_.with([&](auto& m) {
    std::optional<util::CancellationToken> last;
    auto it = m.find(id);
    if (it == m.end()) return last;
    if (--it->second.count == 0) {
      last = it->second.over;
      m.erase(it);
    }
    return last;
  });
  if (over) over->fire();
}

std::vector<std::uint64_t> ConnectionRegistry::take_backend_ids(const std::string& id) {
  return backend_ids_.with([&](auto& m) {
    std::vector<std::uint64_t> ids;
    if (auto it = m.find(id); it != m.end()) {
      for (const BackendRecord& r : it->second) ids.push_back(r.session_id);
      m.erase(it);
    }
    return ids;
  });
}

void ConnectionRegistry::set_database_override(const std::string& id, std::string database) {
  database_overrides_.with([&](auto& m) { m[id] = std::move(database); });
}

std::optional<std::string> ConnectionRegistry::database_override(const std::string& id) const {
  return database_overrides_.with([&](const auto& m) -> std::optional<std::string> {
    if (auto it = m.find(id); it != m.end()) return it->second;
    return std::nullopt;
  });
}

void ConnectionRegistry::clear_database_override(const std::string& id) {
  database_overrides_.with([&](auto& m) { m.erase(id); });
}

void ConnectionRegistry::drop_database_override(const std::string& id, const std::string& database) {
  database_overrides_.with([&](auto& m) {
    if (auto it = m.find(id); it != m.end() && it->second == database) m.erase(it);
  });
}

std::shared_ptr<SessionLoss> ConnectionRegistry::session_loss(const std::string& id) {
  return session_losses_.with([&](auto& m) {
    auto& loss = m[id];
    if (!loss) loss = std::make_shared<SessionLoss>();
    return loss;
  });
}

LostSession ConnectionRegistry::session_news(const std::string& id, LinePlace* place) {
  if (!place) return {};
  std::shared_ptr<SessionLoss> loss = session_losses_.with([&](auto& m) {
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
  });
  return news_for(place, loss.get());
}

void ConnectionRegistry::forget_session_loss(const std::string& id) {
  session_losses_.with([&](auto& m) { m.erase(id); });
}

std::shared_ptr<SessionLine> ConnectionRegistry::session_line(const std::string& id) {
  return session_lines_.with([&](auto& m) {
    auto& line = m[id];
    if (!line) line = std::make_shared<SessionLine>();
    return line;
  });
}

std::shared_ptr<ConnectionRegistry> new_connection_registry(std::shared_ptr<const Clock> clock) {
  return std::make_shared<ConnectionRegistry>(std::move(clock));
}

}  // namespace ostrafel::db
