#include "src/store/reply_records.hpp"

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

 private:
  std::string& out_;
  nlohmann::detail::serializer<nlohmann::json> serializer_;
};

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

// Whether nlohmann's dump writes `s` as it is between quotes: printable
// ASCII with no quote and no backslash.
bool plain_ascii(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// A JSON string: plain texts copied at once, any other (escapes, non-ASCII
// bytes, ill-formed UTF-8) through nlohmann's serializer, as to_json dumps it.
void append_string(std::string& out, std::string_view s) {
  if (plain_ascii(s)) {
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  Writer(out).string(s);
}

}  // namespace

std::string serialize_schema_tables(std::span<const SchemaTable> tables) {
  return write_list(tables, write_schema_table);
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

std::string serialize_dir_entries(std::span<const DirEntry> entries) {
  constexpr std::string_view kName = R"({"name":)";
  constexpr std::string_view kPath = R"(,"path":)";
  constexpr std::string_view kIsDir = R"(,"isDir":)";
  std::size_t size = 2;
  for (const auto& e : entries) size += kName.size() + kPath.size() + kIsDir.size() + e.name.size() + e.path.size() + 12;
  std::string out;
  out.reserve(size);  // enough unless names need escapes
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& e = entries[i];
    if (i > 0) out.push_back(',');
    out.append(kName);
    append_string(out, e.name);
    out.append(kPath);
    append_string(out, e.path);
    out.append(kIsDir);
    out.append(e.is_dir ? "true}" : "false}");
  }
  out.push_back(']');
  return out;
}

}  // namespace ostrafel::store
