#include "src/store/reply_records.hpp"

#include <cmath>
#include <string_view>

namespace ostrafel::store {
namespace {

using nlohmann::detail::error_handler_t;

// Appends values to one text through nlohmann's serializer, so that a large
// result set is written once, without a tree of copies.
class Writer {
 public:
  explicit Writer(std::string& out)
      : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ', error_handler_t::replace) {}

  void raw(std::string_view text) { out_.append(text); }
  void key(std::string_view k) {
    string(k);
    out_.push_back(':');
  }
  void string(std::string_view s) { value(nlohmann::json(std::string(s))); }
  void value(const nlohmann::json& v) { serializer_.dump(v, false, false, 0); }
  // A cell: a double that is not finite is the text JSON has for it.
  void cell(const nlohmann::json& v) {
    if (v.is_number_float() && !std::isfinite(v.get<double>())) {
      const double d = v.get<double>();
      string(std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity");
    } else {
      value(v);
    }
  }
  void text_list(const std::vector<std::string>& items) {
    out_.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_.push_back(',');
      string(items[i]);
    }
    out_.push_back(']');
  }

 private:
  std::string& out_;
  nlohmann::detail::serializer<nlohmann::json> serializer_;
};

void write_query_result(Writer& w, const QueryResult& r) {
  w.raw("{");
  w.key("columns");
  w.text_list(r.columns);
  w.raw(",");
  w.key("rows");
  w.raw("[");
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    if (i > 0) w.raw(",");
    w.raw("[");
    const auto& row = r.rows[i];
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) w.raw(",");
      w.cell(row[c]);
    }
    w.raw("]");
  }
  w.raw("],");
  w.key("duration_ms");
  w.value(r.duration_ms);
  w.raw(",");
  w.key("rows_affected");
  w.value(r.rows_affected ? nlohmann::json(*r.rows_affected) : nlohmann::json(nullptr));
  w.raw(",");
  w.key("messages");
  w.text_list(r.messages);
  w.raw(",");
  w.key("binary_columns");
  w.raw("[");
  for (std::size_t i = 0; i < r.binary_columns.size(); ++i) {
    if (i > 0) w.raw(",");
    w.value(r.binary_columns[i]);
  }
  w.raw("]}");
}

void write_schema_column(Writer& w, const SchemaColumn& c) {
  w.raw("{");
  w.key("name");
  w.string(c.name);
  w.raw(",");
  w.key("data_type");
  w.string(c.data_type);
  w.raw(",");
  w.key("nullable");
  w.raw(c.nullable ? "true" : "false");
  w.raw("}");
}

void write_schema_table(Writer& w, const SchemaTable& t) {
  w.raw("{");
  w.key("schema");
  w.string(t.schema);
  w.raw(",");
  w.key("name");
  w.string(t.name);
  w.raw(",");
  w.key("columns");
  w.raw("[");
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (i > 0) w.raw(",");
    write_schema_column(w, t.columns[i]);
  }
  w.raw("]}");
}

template <typename R, typename Fn>
std::string write_list(std::span<const R> items, Fn write_one) {
  std::string out;
  Writer w(out);
  w.raw("[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) w.raw(",");
    write_one(w, items[i]);
  }
  w.raw("]");
  return out;
}

}  // namespace

std::string serialize_query_result(const QueryResult& result) {
  std::string out;
  Writer w(out);
  write_query_result(w, result);
  return out;
}

std::string serialize_schema_table(const SchemaTable& table) {
  std::string out;
  Writer w(out);
  write_schema_table(w, table);
  return out;
}

std::string serialize_schema_column(const SchemaColumn& column) {
  std::string out;
  Writer w(out);
  write_schema_column(w, column);
  return out;
}

std::string serialize_dir_entry(const DirEntry& entry) {
  return to_json(entry).dump(-1, ' ', false, error_handler_t::replace);
}

std::string serialize_query_results(std::span<const QueryResult> results) {
  return write_list(results, write_query_result);
}

std::string serialize_schema_tables(std::span<const SchemaTable> tables) {
  return write_list(tables, write_schema_table);
}

std::string execute_query_response_to_json(const ExecuteQueryResponse& response) {
  std::string out;
  Writer w(out);
  w.raw("{");
  w.key("results");
  w.raw("[");
  for (std::size_t i = 0; i < response.results.size(); ++i) {
    if (i > 0) w.raw(",");
    write_query_result(w, response.results[i]);
  }
  w.raw("],");
  w.key("error");
  if (response.error) {
    w.string(*response.error);
  } else {
    w.raw("null");
  }
  w.raw("}");
  return out;
}

std::vector<SchemaTable> clone_schema_tables(std::span<const SchemaTable> tables) {
  return std::vector<SchemaTable>(tables.begin(), tables.end());
}

nlohmann::ordered_json to_json(const DirEntry& entry) {
  nlohmann::ordered_json j;
  j["name"] = entry.name;
  j["path"] = entry.path;
  j["isDir"] = entry.is_dir;
  return j;
}

}  // namespace ostrafel::store
