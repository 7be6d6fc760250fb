// Fuzzes the PostgreSQL text-format cell reader: the first byte picks the
// column's reading and the session's text forms, the rest is the value as
// the server wrote it. Every cell is JSON and keeps the sink's promises; a
// text column gives back its value; a date, time, date-time or UUID of the
// years 1 to 9999 that reads is written in a form that reads again as
// itself.
#include "cell_fuzz.hpp"
#include "src/db/postgres/cells.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace ostrafel;
using db::PgReading;
using fuzz::require;

namespace {

constexpr PgReading kLast = PgReading::server_text;

nlohmann::json convert(PgReading reading, std::string_view value, db::PgTextForms forms) {
  db::ResultWriter out;
  fuzz::open_row(out, 1);
  fuzz::CheckingSink sink(out);
  std::string scratch;
  db::postgres_cell_to_json(reading, value, sink, scratch, forms);
  return fuzz::written_row(std::move(out), 1)[0];
}

bool reads_back_as_itself(PgReading reading) {
  return reading == PgReading::date || reading == PgReading::time || reading == PgReading::timestamp ||
         reading == PgReading::uuid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::uint8_t choice = in.byte();
  const auto reading = static_cast<PgReading>((choice & 0x3F) % (static_cast<unsigned>(kLast) + 1));
  const db::PgTextForms forms{.iso_dates = (choice & 0x40) == 0, .exact_floats = (choice & 0x80) == 0};
  const std::string_view value = in.rest();

  const nlohmann::json cell = convert(reading, value, forms);
  if (reading == PgReading::text && db::is_valid_utf8(value)) require(cell == value);
  if (reads_back_as_itself(reading) && forms.iso_dates && cell.is_string()) {
    // Years beyond 9999 and before 1 are written as "+10000" and "-0001",
    // which the server writes otherwise.
    const std::string written = cell.get<std::string>();
    if (written.front() != '+' && written.front() != '-') require(convert(reading, written, forms) == written);
  }
  return 0;
}
