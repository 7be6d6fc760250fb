#pragma once
// What the database code needs beyond the executor it runs on: the pool of
// blocking threads for calls that cannot wait asynchronously (SQLite
// statements, the credential store), and the clock of the long time
// constants (a pool's idle and lifetime limits).

#include "src/db/clock.hpp"

#include <asio/thread_pool.hpp>

namespace ostrafel::db {

// Both members are borrowed: the run time and the registry's clock outlive
// every run. Kept trivially copyable on purpose, so that a DbContext written
// inside a co_await expression is safe from g++ 12's double destruction of
// such temporaries.
struct DbContext {
  asio::thread_pool& blocking;
  const Clock& clock;
};

}  // namespace ostrafel::db
