/*
 * Drives one response from its connection into result sets, alternating between decoding what has
 * arrived and waiting for more.
 */
#include "src/db/sqlserver/results.hpp"

#include <fmt/format.h>

namespace ostrafel::db {

QueryFailure sqlserver_failure(std::string_view context, const tds::TdsError& error) {
  return QueryFailure::of_statement(fmt::format("{}: {}", context, tds::tds_error_display(error)), !error.is_io());
}

asio::awaitable<std::expected<void, QueryFailure>> collect_sqlserver_results(tds::Response& response,
                                                                             ResultWriter& out) {
  // Created before the first item, because it notes how many sets `out` already holds; discard
  // then spares those.
  SqlServerResultSets sets(out);
  for (;;) {
    auto item = response.poll();
    // Pending means no whole item is decodable yet: receive more, then poll again.
    if (item.pending()) {
      if (auto received = co_await response.receive(); !received) {
        sets.discard();
        co_return std::unexpected(sqlserver_failure("query failed", received.error()));
      }
      continue;
    }
    if (item.ended()) break;
    if (item.failed()) {
      sets.discard();
      co_return std::unexpected(sqlserver_failure("query failed", item.error()));
    }
    sets.add(item.value());
  }
  sets.finish();
  co_return std::expected<void, QueryFailure>{};
}

}  // namespace ostrafel::db
