#pragma once
// What the database code needs beyond the executor it runs on: the pool of
// blocking threads for calls that cannot wait asynchronously (SQLite
// statements, the credential store), and the clock of the long time
// constants (a pool's idle and lifetime limits).

#include "src/db/clock.hpp"
#include "src/db/run_stop.hpp"

#include <asio/thread_pool.hpp>

namespace ostrafel::aad {
struct EntraSettings;
}

namespace ostrafel::db {

class LinePlace;

// All members are borrowed: the run time, the registry's clock and the
// sign-in settings outlive every run. Kept trivially copyable on purpose, so
// that a DbContext written inside a co_await expression is safe from g++ 12's
// double destruction of such temporaries.
struct DbContext {
  asio::thread_pool& blocking;
  const Clock& clock;
  // The Microsoft Entra sign-in of aad_interactive profiles; null: the
  // production settings. Tests point it at a loopback authority.
  const aad::EntraSettings* entra = nullptr;
  // A run of the user's own text (not a schema listing or a connection
  // check): it takes the pooled connection a previous run left in an open
  // transaction.
  bool user_run = false;
  // A run of the user's text that Stop may let finish on its own
  // (run_stop.hpp); null: a run that is abandoned where it stands.
  RunStop* stop = nullptr;
  std::chrono::milliseconds stop_settle_limit = kStopSettleLimit;
  // A run of the user's text: its place in the id's line, which knows the
  // session it was sent for (null: work outside the line).
  LinePlace* place = nullptr;
  // The text runs again after its answer was lost on a clean session:
  // inside a read-only transaction the server enforces.
  bool read_only_retry = false;
  // Connection checks and schema reads: the longest a run waits for the
  // server once it holds its connection (opening one is bounded on its own);
  // zero: no limit. A server silent for longer fails the run with
  // "the server did not answer within {} s".
  std::chrono::milliseconds answer_limit{0};
};

}  // namespace ostrafel::db
