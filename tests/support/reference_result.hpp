#pragma once
// The reference form of one result set in a reply, written the plain way
// (every value through nlohmann's serializer): what db::ResultWriter's
// streaming text must equal for the same values.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::testing {

// A cell is any JSON value; objects inside a cell are written with their
// members in ascending key order (nlohmann::json keeps them so), a double
// always with a decimal point or an exponent, a non-finite one as the text
// "NaN", "Infinity" or "-Infinity".
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<nlohmann::json>> rows;
  std::uint64_t duration_ms = 0;
  std::optional<std::uint64_t> rows_affected;
  std::vector<std::string> messages;
  std::vector<std::size_t> binary_columns;  // ascending
  std::vector<std::size_t> json_columns;    // ascending; written only when not empty
};

inline std::string serialize_query_result(const QueryResult& r) {
  std::string out;
  nlohmann::detail::serializer<nlohmann::json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                          nlohmann::detail::error_handler_t::replace);
  const auto value = [&](const nlohmann::json& v) { serializer.dump(v, false, false, 0); };
  const auto key = [&](std::string_view k) {
    value(nlohmann::json(std::string(k)));
    out.push_back(':');
  };
  const auto texts = [&](const std::vector<std::string>& items) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out.push_back(',');
      value(nlohmann::json(items[i]));
    }
    out.push_back(']');
  };
  out.push_back('{');
  key("columns");
  texts(r.columns);
  out.push_back(',');
  key("rows");
  out.push_back('[');
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('[');
    for (std::size_t c = 0; c < r.rows[i].size(); ++c) {
      if (c > 0) out.push_back(',');
      const nlohmann::json& cell = r.rows[i][c];
      if (cell.is_number_float() && !std::isfinite(cell.get<double>())) {
        const double d = cell.get<double>();
        value(nlohmann::json(std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity"));
      } else {
        value(cell);
      }
    }
    out.push_back(']');
  }
  out += "],";
  key("duration_ms");
  value(r.duration_ms);
  out.push_back(',');
  key("rows_affected");
  value(r.rows_affected ? nlohmann::json(*r.rows_affected) : nlohmann::json(nullptr));
  out.push_back(',');
  key("messages");
  texts(r.messages);
  out.push_back(',');
  key("binary_columns");
  out.push_back('[');
  for (std::size_t i = 0; i < r.binary_columns.size(); ++i) {
    if (i > 0) out.push_back(',');
    value(r.binary_columns[i]);
  }
  out.push_back(']');
  if (!r.json_columns.empty()) {
    out.push_back(',');
    key("json_columns");
    out.push_back('[');
    for (std::size_t i = 0; i < r.json_columns.size(); ++i) {
      if (i > 0) out.push_back(',');
      value(r.json_columns[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

}  // namespace ostrafel::testing
