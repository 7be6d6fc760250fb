#pragma once
// What the database code needs of the run time beyond the executor it runs
// on: the pool of blocking threads for calls that cannot wait asynchronously
// (SQLite statements, the credential store).

#include <asio/thread_pool.hpp>

namespace ostrafel::db {

struct DbContext {
  asio::thread_pool& blocking;
};

}  // namespace ostrafel::db
