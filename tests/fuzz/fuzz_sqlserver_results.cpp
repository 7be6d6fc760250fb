// Fuzzes the SQL Server result conversion: the input is one response payload,
// after a byte that picks the packet size it is fed in and whether the
// transport ends instead of the message (as for the token stream target);
// its items go through the query stream into result sets of JSON cells.
// Whatever arrives, the sets are JSON; every row has a cell for each column
// of its set; a failed response leaves no set behind, an ended one at least
// one.
#include "fuzz_checks.hpp"
#include "src/db/sqlserver/result_sets.hpp"
#include "tds/stream/query.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace ostrafel;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = 1 + (data[0] % 64);
  const bool transport_ends = (data[0] & 0x80) != 0;
  const std::span<const std::uint8_t> payload(data + 1, size - 1);

  tds::MessageReader reader;
  tds::SessionState session;
  tds::QueryStream stream(reader, session);
  db::ResultWriter out;
  db::SqlServerResultSets sets(out);
  std::size_t at = 0;
  bool failed = false;
  for (int guard = 0;; ++guard) {
    if (guard == 1'000'000) __builtin_trap();  // a stream that never ends
    auto item = stream.next();
    if (item.pending()) {
      if (at >= payload.size()) {
        if (transport_ends) {
          reader.end_of_transport();
        } else {
          reader.feed({}, true);
        }
        continue;
      }
      const std::size_t n = std::min(chunk, payload.size() - at);
      reader.feed(payload.subspan(at, n), !transport_ends && at + n == payload.size());
      at += n;
      continue;
    }
    if (item.ended()) break;
    if (item.failed()) {
      failed = true;
      break;
    }
    sets.add(item.value());
  }
  if (failed) {
    sets.discard();
  } else {
    sets.finish();
  }

  const nlohmann::json written = nlohmann::json::parse(std::move(out).take_list_json(), nullptr, false);
  require(written.is_array());
  require(failed ? written.empty() : !written.empty());
  for (const nlohmann::json& set : written) {
    const std::size_t columns = set["columns"].size();
    for (const nlohmann::json& row : set["rows"]) require(row.size() == columns);
    for (const nlohmann::json& c : set["binary_columns"]) require(c.get<std::size_t>() < columns);
  }
  return 0;
}
