// Fuzzes the token and query streams: the input is one response payload, fed
// in packets whose sizes come from the first input byte, through both the
// token stream and the query stream; every decoded value goes through the
// conversions and text forms.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tds/codec/column_data.hpp"
#include "tds/stream/query.hpp"
#include "tds/stream/token.hpp"

using namespace ostrafel::tds;

namespace {

void touch(const ColumnData& d) {
  (void)column_data_debug(d);
  if (auto v = value_as_numeric(d); v && *v) (void)(*v)->to_text();
  if (auto v = value_as_naive_datetime(d); v && *v) (void)(*v)->to_text();
  if (auto v = value_as_naive_date(d); v && *v) (void)(*v)->to_text();
  if (auto v = value_as_naive_time(d); v && *v) (void)(*v)->to_text();
  if (auto v = value_as_datetime_offset(d); v && *v) (void)(*v)->to_text();
  if (auto v = value_as_uuid(d); v && *v) (void)(*v)->to_text();
  (void)value_as_i64(d);
  (void)value_as_i16(d);
  std::vector<std::uint8_t> out;
  (void)encode_param_value(d, out);
}

// With `transport_ends` the last packet is not marked EndOfMessage and the
// transport ends after it instead.
template <class Stream, class Visit>
void drive(std::span<const std::uint8_t> payload, std::size_t chunk, bool transport_ends, Stream& s,
           MessageReader& reader, Visit visit) {
  std::size_t at = 0;
  for (int guard = 0; guard < 1'000'000; ++guard) {
    auto r = s.next();
    if (r.pending()) {
      if (at >= payload.size()) {
        if (transport_ends) reader.end_of_transport();
        else reader.feed({}, true);  // an empty last packet
        continue;
      }
      std::size_t n = std::min(chunk, payload.size() - at);
      reader.feed(payload.subspan(at, n), !transport_ends && at + n == payload.size());
      at += n;
      continue;
    }
    if (!r.is_ready()) return;
    visit(r.value());
  }
  __builtin_trap();  // a stream that never ends
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = 1 + (data[0] % 64);
  const bool transport_ends = (data[0] & 0x80) != 0;
  std::span<const std::uint8_t> payload(data + 1, size - 1);
  {
    MessageReader reader;
    SessionState session;
    TokenStream tokens(reader, session);
    drive(payload, chunk, transport_ends, tokens, reader, [](const ReceivedToken& t) {
      if (const auto* row = std::get_if<TokenRow>(&t)) {
        for (const auto& v : row->data) touch(v);
      } else if (const auto* env = std::get_if<TokenEnvChange>(&t)) {
        (void)env_change_text(*env);
      } else if (const auto* done = std::get_if<TokenDone>(&t)) {
        (void)done_text(*done);
      }
    });
  }
  {
    MessageReader reader;
    SessionState session;
    QueryStream query(reader, session);
    drive(payload, chunk * 7 + 1, transport_ends, query, reader, [](const QueryItem& item) {
      if (const auto* row = std::get_if<QueryRow>(&item)) (void)row_cells(*row);
    });
  }
  return 0;
}
