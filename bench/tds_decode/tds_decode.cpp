// Decoding a 100,000-row response of mixed types (int, bigint, nvarchar,
// decimal, datetime2, varbinary) through the query stream, fed packet by
// packet as the client does. Reports rows/s and payload MB/s on one core.
//
//   bench_tds_decode [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tds/codec/packet.hpp"
#include "tds/stream/query.hpp"

namespace {

using namespace ostrafel::tds;
using Bytes = std::vector<std::uint8_t>;

void le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void utf16(Bytes& b, const std::string& s) {
  for (char c : s) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
  }
}
void b_varchar(Bytes& b, const std::string& s) {
  b.push_back(static_cast<std::uint8_t>(s.size()));
  utf16(b, s);
}

constexpr int k_rows = 100'000;

// The response payload, cut into the payloads of 4096-byte packets.
std::vector<Bytes> response_packets(std::size_t& payload_bytes) {
  Bytes p;
  const Bytes latin1 = {0x09, 0x04, 0xD0, 0x00, 0x34};
  auto column = [&](const Bytes& type_info, const std::string& name) {
    le(p, 0, 4);
    le(p, 1, 2);
    p.insert(p.end(), type_info.begin(), type_info.end());
    b_varchar(p, name);
  };
  p.push_back(0x81);
  le(p, 6, 2);
  column({0x26, 0x04}, "id");
  column({0x7F}, "big");
  Bytes nv = {0xE7, 0x90, 0x01};  // nvarchar(200)
  nv.insert(nv.end(), latin1.begin(), latin1.end());
  column(nv, "name");
  column({0x6A, 0x09, 0x12, 0x02}, "amount");  // decimal(18,2)
  column({0x2A, 0x07}, "at");
  column({0xA5, 0x40, 0x00}, "blob");  // varbinary(64)
  for (int r = 0; r < k_rows; ++r) {
    p.push_back(0xD1);
    p.push_back(4);
    le(p, static_cast<std::uint32_t>(r), 4);
    le(p, 1'000'000'007ULL * static_cast<std::uint64_t>(r), 8);
    std::string name = "customer name " + std::to_string(r % 9973);
    le(p, name.size() * 2, 2);
    utf16(p, name);
    p.push_back(9);
    p.push_back(r % 3 == 0 ? 0 : 1);
    le(p, static_cast<std::uint64_t>(r) * 12345 + 67, 8);
    p.push_back(8);
    le(p, 36'000'000'000ULL + static_cast<std::uint64_t>(r) * 1000, 5);
    le(p, 738'000 + static_cast<std::uint64_t>(r % 1000), 3);
    const int blob = 8 + r % 24;
    le(p, static_cast<std::uint64_t>(blob), 2);
    for (int i = 0; i < blob; ++i) p.push_back(static_cast<std::uint8_t>(r + i));
  }
  p.push_back(0xFD);
  le(p, 0x10, 2);
  le(p, 0xC1, 2);
  le(p, k_rows, 8);
  payload_bytes = p.size();

  std::vector<Bytes> payloads;
  for (std::size_t at = 0; at < p.size(); at += 4088) {
    payloads.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(at),
                          p.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), at + 4088)));
  }
  return payloads;
}

void BM_DecodeMixedResponse(benchmark::State& state) {
  std::size_t payload_bytes = 0;
  const auto packets = response_packets(payload_bytes);
  std::int64_t rows = 0;
  for (auto _ : state) {
    MessageReader reader;
    SessionState session;
    QueryStream q(reader, session);
    std::size_t next = 0;
    std::int64_t got = 0;
    for (;;) {
      auto item = q.next();
      if (item.pending()) {
        reader.feed(packets[next], next + 1 == packets.size());
        ++next;
        continue;
      }
      if (!item.is_ready()) {
        if (item.failed()) state.SkipWithError("decode failed");
        break;
      }
      if (item.value().index() == 0) ++got;
      benchmark::DoNotOptimize(item.value());
    }
    if (got != k_rows) state.SkipWithError("wrong row count");
    rows += got;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(payload_bytes));
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["payload_MB"] = static_cast<double>(payload_bytes) / 1e6;
}
BENCHMARK(BM_DecodeMixedResponse)->Unit(benchmark::kMillisecond);

// The same bytes only copied packet by packet into the reader: the floor that
// decoding is measured against in the same run.
void BM_FeedOnly(benchmark::State& state) {
  std::size_t payload_bytes = 0;
  const auto packets = response_packets(payload_bytes);
  for (auto _ : state) {
    MessageReader reader;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      reader.feed(packets[i], i + 1 == packets.size());
      reader.consume(reader.available());
    }
    benchmark::DoNotOptimize(reader.available());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(payload_bytes));
}
BENCHMARK(BM_FeedOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
