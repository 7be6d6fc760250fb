#include "src/store/reply_records.hpp"

#include "src/util/large_pages.hpp"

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

namespace {

constexpr std::string_view kEntryName = R"({"name":)";
constexpr std::string_view kEntryPath = R"(,"path":)";
constexpr std::string_view kEntryIsDir = R"(,"isDir":)";
// Per entry besides its name and path: the three keys, four quotes, "false}" and ",".
constexpr std::size_t kEntryFixedBytes = kEntryName.size() + kEntryPath.size() + kEntryIsDir.size() + 4 + 6 + 1;

}  // namespace

DirEntriesWriter::DirEntriesWriter(std::size_t front_room, std::size_t count, std::size_t text_bytes)
    : front_room_(front_room) {
  // With "[", "]" and the byte behind.
  out_.reserve(front_room + 3 + count * kEntryFixedBytes + text_bytes);
  util::advise_large_pages(out_.data(), out_.capacity());
  out_.append(front_room, ' ').push_back('[');
}

void DirEntriesWriter::add(std::string_view name, std::string_view folder, bool is_dir) {
  if (out_.size() > front_room_ + 1) out_.push_back(',');
  out_.append(kEntryName);
  append_string(out_, name);
  out_.append(kEntryPath);
  if (plain_ascii(folder) && plain_ascii(name)) {
    out_.push_back('"');
    out_.append(folder).append(name);
    out_.push_back('"');
  } else {
    std::string path;
    path.reserve(folder.size() + name.size());
    path.append(folder).append(name);
    append_string(out_, path);
  }
  out_.append(kEntryIsDir);
  out_.append(is_dir ? "true}" : "false}");
}

void DirEntriesWriter::add(const DirEntry& entry) {
  if (out_.size() > front_room_ + 1) out_.push_back(',');
  out_.append(kEntryName);
  append_string(out_, entry.name);
  out_.append(kEntryPath);
  append_string(out_, entry.path);
  out_.append(kEntryIsDir);
  out_.append(entry.is_dir ? "true}" : "false}");
}

void DirEntriesWriter::add_unopenable(std::string_view shown_name, bool is_dir, std::string_view reason) {
  if (out_.size() > front_room_ + 1) out_.push_back(',');
  out_.append(kEntryName);
  append_string(out_, shown_name);
  out_.append(kEntryPath);
  out_.append(R"("")");
  out_.append(kEntryIsDir);
  out_.append(is_dir ? "true" : "false");
  out_.append(R"(,"unopenable":)");
  append_string(out_, reason);
  out_.push_back('}');
}

std::string DirEntriesWriter::finish() && {
  out_.push_back(']');
  return std::move(out_);
}

std::string serialize_dir_entries(std::span<const DirEntry> entries) {
  std::size_t bytes = 0;
  for (const auto& e : entries) bytes += e.name.size() + e.path.size();
  DirEntriesWriter writer(0, entries.size(), bytes);
  for (const auto& e : entries) writer.add(e);
  return std::move(writer).finish();
}

}  // namespace ostrafel::store
