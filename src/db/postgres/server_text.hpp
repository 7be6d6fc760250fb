#pragma once
// The server's text forms of values that arrive in the binary format. Used by
// the binary readings for the types whose cells are the server's text.

#include "src/db/postgres/cells.hpp"

#include <string>
#include <string_view>

namespace ostrafel::db::postgres_detail {

// Any value with a binary reading as the server writes it as text under the
// connection's start-up settings (DateStyle ISO, TimeZone UTC, IntervalStyle
// postgres, bytea_output hex, shortest floats).
bool append_value_text(const PgCellContext& context, const PgType& type, std::string_view bytes, std::string& out,
                       int depth);

}  // namespace ostrafel::db::postgres_detail
