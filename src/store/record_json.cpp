#include "src/store/record_json.hpp"

#include "src/aad/profile_ids.hpp"
#include "src/store/json_reader.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace ostrafel::store {
namespace {

using json_reader::Json;
using json_reader::invalid_type;

// --- Field values ----------------------------------------------------------

// A field reader's outcome: an error text, or none when the value was taken.
using FieldError = std::optional<std::string>;

template <typename T>
FieldError take(T& out, std::expected<T, std::string> got) {
  if (!got) return std::move(got.error());
  out = std::move(*got);
  return std::nullopt;
}

std::expected<std::string, std::string> text_of(const Json& v, bool secret = false) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string", secret));
  return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> text_or_null(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string or null"));
  return std::optional<std::string>(v.get<std::string>());
}

std::expected<bool, std::string> boolean_of(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

constexpr std::string_view kPortExpected = "an integer from 0 to 65535";

// An integer from 0 to 65535: a fraction or an exponent (1433.0, 1e3) is a
// wrong type, an integer outside the range a wrong value.
std::expected<std::uint16_t, std::string> port_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_unsigned: {
      const std::uint64_t n = v.get<std::uint64_t>();
      if (n > 65535) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, kPortExpected));
      return static_cast<std::uint16_t>(n);
    }
    case Json::value_t::number_integer: {
      const std::int64_t n = v.get<std::int64_t>();
      if (n < 0 || n > 65535) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, kPortExpected));
      }
      return static_cast<std::uint16_t>(n);
    }
    default: return std::unexpected(invalid_type(v, kPortExpected));
  }
}

std::expected<std::optional<std::uint16_t>, std::string> port_or_null(const Json& v) {
  if (v.is_null()) return std::optional<std::uint16_t>();
  auto port = port_of(v);
  if (!port) return std::unexpected(std::move(port.error()));
  return std::optional<std::uint16_t>(*port);
}

// A name of `names`, given either as a string or as a map of one member whose
// key is the name and whose value is null.
template <typename E, std::size_t N>
std::expected<E, std::string> enum_of(const Json& v, const std::string_view (&names)[N], std::string_view enum_name) {
  auto by_name = [&](std::string_view name) -> std::expected<E, std::string> {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return static_cast<E>(i);
    }
    std::string accepted;
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) accepted += ", ";
      accepted += fmt::format("`{}`", names[i]);
    }
    return std::unexpected(
        fmt::format("unknown variant {}, expected one of {}", json_reader::quoted(name), accepted));
  };
  if (v.is_string()) return by_name(v.get_ref<const std::string&>());
  if (v.is_object()) {
    const auto& members = v.get_ref<const Json::object_t&>();
    if (members.size() != 1) {
      return std::unexpected(fmt::format("invalid value: map with {} entries, expected enum {} as a name or a map of one name",
                                         members.size(), enum_name));
    }
    const auto& [name, inner] = members.front();
    auto value = by_name(name);
    if (!value) return value;
    if (!inner.is_null()) {
      return std::unexpected(invalid_type(inner, fmt::format("null as the value of variant `{}`", name)));
    }
    return value;
  }
  return std::unexpected(invalid_type(v, fmt::format("enum {}", enum_name)));
}

std::expected<DbKind, std::string> kind_of(const Json& v) { return enum_of<DbKind>(v, kDbKindNames, "DbKind"); }

std::expected<AuthMethod, std::string> auth_method_of(const Json& v) {
  return enum_of<AuthMethod>(v, kAuthMethodNames, "AuthMethod");
}

// --- Records -----------------------------------------------------------------

template <typename R>
struct Field {
  std::string_view key;
  bool required;  // in the object form; the array form counts leading elements
  FieldError (*read)(R&, const Json&);
};

template <typename R>
struct RecordSpec {
  std::string_view name;         // "struct ConnectionInfo"
  std::string_view length_name;  // "struct ConnectionInfo with 13 elements"
  std::size_t required_elements;
  std::span<const Field<R>> fields;
  R (*make)();  // the record with every default in place
};

enum class Source {
  Text,   // read from JSON text: members in document order
  Value,  // read from a parsed value: members in ascending key order
};

template <typename R>
std::expected<R, std::string> read_object(const Json& v, const RecordSpec<R>& spec) {
  R record = spec.make();
  std::array<bool, 16> seen{};
  for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
    std::size_t index = 0;
    while (index < spec.fields.size() && spec.fields[index].key != key) ++index;
    if (index == spec.fields.size()) continue;  // not a key of this record
    if (seen[index]) return std::unexpected(fmt::format("duplicate field `{}`", key));
    seen[index] = true;
    if (auto err = spec.fields[index].read(record, value)) {
      return std::unexpected(fmt::format("field `{}`: {}", key, *err));
    }
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].required && !seen[i]) {
      return std::unexpected(fmt::format("missing field `{}`", spec.fields[i].key));
    }
  }
  return record;
}

template <typename R>
std::expected<R, std::string> read_array(const Json& v, const RecordSpec<R>& spec, Source source) {
  const auto& elements = v.get_ref<const Json::array_t&>();
  R record = spec.make();
  const std::size_t present = std::min(elements.size(), spec.fields.size());
  for (std::size_t i = 0; i < present; ++i) {
    if (auto err = spec.fields[i].read(record, elements[i])) {
      return std::unexpected(fmt::format("element {} (`{}`): {}", i, spec.fields[i].key, *err));
    }
  }
  if (elements.size() < spec.required_elements) {
    return std::unexpected(fmt::format("invalid length {}, expected {}", elements.size(), spec.length_name));
  }
  if (elements.size() > spec.fields.size()) {
    if (source == Source::Text) {
      return std::unexpected(
          fmt::format("syntax error: trailing characters after the last element of {}", spec.length_name));
    }
    return std::unexpected(fmt::format("invalid length {}, expected {}", elements.size(), spec.length_name));
  }
  return record;
}

template <typename R>
std::expected<R, std::string> read_record(const Json& v, const RecordSpec<R>& spec, Source source) {
  if (v.is_object()) return read_object(v, spec);
  if (v.is_array()) return read_array(v, spec, source);
  return std::unexpected(invalid_type(v, spec.name));
}

template <typename R>
std::expected<R, std::string> read_record_text(std::string_view text, const RecordSpec<R>& spec) {
  auto doc = json_reader::parse_keeping_duplicates(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_record(*doc, spec, Source::Text);
}

template <typename R>
std::expected<R, std::string> read_record_value(const nlohmann::json& value, const RecordSpec<R>& spec) {
  // ordered_json keeps the source's (ascending) member order.
  const Json copy(value);
  return read_record(copy, spec, Source::Value);
}

template <typename R>
std::expected<std::vector<R>, std::string> read_list_text(std::string_view text, const RecordSpec<R>& spec) {
  auto doc = json_reader::parse_keeping_duplicates(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->is_array()) return std::unexpected(invalid_type(*doc, "a list"));
  const auto& elements = doc->get_ref<const Json::array_t&>();
  std::vector<R> out;
  out.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto record = read_record(elements[i], spec, Source::Text);
    if (!record) return std::unexpected(fmt::format("entry {}: {}", i + 1, record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

// --- The four records --------------------------------------------------------

ConnectionInfo make_connection_info() {
  ConnectionInfo r;
  r.tenant_id = aad::default_tenant();
  r.client_id = aad::default_client_id();
  return r;
}

SaveConnectionRequest make_save_connection_request() {
  SaveConnectionRequest r;
  r.tenant_id = aad::default_tenant();
  r.client_id = aad::default_client_id();
  return r;
}

Snippet make_snippet() { return {}; }
SaveSnippetRequest make_save_snippet_request() { return {}; }

using CI = ConnectionInfo;
const Field<CI> kConnectionInfoFields[] = {
    {"id", true, [](CI& r, const Json& v) { return take(r.id, text_of(v)); }},
    {"name", true, [](CI& r, const Json& v) { return take(r.name, text_of(v)); }},
    {"kind", true, [](CI& r, const Json& v) { return take(r.kind, kind_of(v)); }},
    {"host", true, [](CI& r, const Json& v) { return take(r.host, text_of(v)); }},
    {"port", true, [](CI& r, const Json& v) { return take(r.port, port_of(v)); }},
    {"database", true, [](CI& r, const Json& v) { return take(r.database, text_of(v)); }},
    {"username", true, [](CI& r, const Json& v) { return take(r.username, text_of(v)); }},
    {"encrypt", false, [](CI& r, const Json& v) { return take(r.encrypt, boolean_of(v)); }},
    {"authMethod", false, [](CI& r, const Json& v) { return take(r.auth_method, auth_method_of(v)); }},
    {"tenantId", false, [](CI& r, const Json& v) { return take(r.tenant_id, text_of(v)); }},
    {"clientId", false, [](CI& r, const Json& v) { return take(r.client_id, text_of(v)); }},
    {"filePath", false, [](CI& r, const Json& v) { return take(r.file_path, text_or_null(v)); }},
    {"color", false, [](CI& r, const Json& v) { return take(r.color, text_or_null(v)); }},
};
const RecordSpec<CI> kConnectionInfoSpec{"struct ConnectionInfo", "struct ConnectionInfo with 13 elements", 7,
                                         kConnectionInfoFields, &make_connection_info};

using SCR = SaveConnectionRequest;
const Field<SCR> kSaveConnectionRequestFields[] = {
    {"id", false, [](SCR& r, const Json& v) { return take(r.id, text_or_null(v)); }},
    {"name", true, [](SCR& r, const Json& v) { return take(r.name, text_of(v)); }},
    {"kind", true, [](SCR& r, const Json& v) { return take(r.kind, kind_of(v)); }},
    {"host", true, [](SCR& r, const Json& v) { return take(r.host, text_of(v)); }},
    {"port", false, [](SCR& r, const Json& v) { return take(r.port, port_or_null(v)); }},
    {"database", true, [](SCR& r, const Json& v) { return take(r.database, text_of(v)); }},
    {"username", true, [](SCR& r, const Json& v) { return take(r.username, text_of(v)); }},
    {"password", true, [](SCR& r, const Json& v) { return take(r.password, text_of(v, /*secret=*/true)); }},
    {"encrypt", false, [](SCR& r, const Json& v) { return take(r.encrypt, boolean_of(v)); }},
    {"authMethod", false, [](SCR& r, const Json& v) { return take(r.auth_method, auth_method_of(v)); }},
    {"tenantId", false, [](SCR& r, const Json& v) { return take(r.tenant_id, text_of(v)); }},
    {"clientId", false, [](SCR& r, const Json& v) { return take(r.client_id, text_of(v)); }},
    {"filePath", false, [](SCR& r, const Json& v) { return take(r.file_path, text_or_null(v)); }},
    {"color", false, [](SCR& r, const Json& v) { return take(r.color, text_or_null(v)); }},
};
const RecordSpec<SCR> kSaveConnectionRequestSpec{"struct SaveConnectionRequest",
                                                 "struct SaveConnectionRequest with 14 elements", 8,
                                                 kSaveConnectionRequestFields, &make_save_connection_request};

const Field<Snippet> kSnippetFields[] = {
    {"id", true, [](Snippet& r, const Json& v) { return take(r.id, text_of(v)); }},
    {"abbreviation", true, [](Snippet& r, const Json& v) { return take(r.abbreviation, text_of(v)); }},
    {"description", true, [](Snippet& r, const Json& v) { return take(r.description, text_of(v)); }},
    {"expansion", true, [](Snippet& r, const Json& v) { return take(r.expansion, text_of(v)); }},
};
const RecordSpec<Snippet> kSnippetSpec{"struct Snippet", "struct Snippet with 4 elements", 4, kSnippetFields,
                                       &make_snippet};

using SSR = SaveSnippetRequest;
const Field<SSR> kSaveSnippetRequestFields[] = {
    {"id", false, [](SSR& r, const Json& v) { return take(r.id, text_or_null(v)); }},
    {"abbreviation", true, [](SSR& r, const Json& v) { return take(r.abbreviation, text_of(v)); }},
    {"description", true, [](SSR& r, const Json& v) { return take(r.description, text_of(v)); }},
    {"expansion", true, [](SSR& r, const Json& v) { return take(r.expansion, text_of(v)); }},
};
// The array form has exactly four elements, `id` included (null for a new one).
const RecordSpec<SSR> kSaveSnippetRequestSpec{"struct SaveSnippetRequest", "struct SaveSnippetRequest with 4 elements",
                                              4, kSaveSnippetRequestFields, &make_save_snippet_request};

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::string dump(const Json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <typename R>
Json list_to_json(std::span<const R> list) {
  Json out = Json::array();
  for (const R& r : list) out.push_back(to_json(r));
  return out;
}

}  // namespace

std::expected<ConnectionInfo, std::string> deserialize_connection_info(std::string_view text) {
  return read_record_text(text, kConnectionInfoSpec);
}
std::expected<Snippet, std::string> deserialize_snippet(std::string_view text) {
  return read_record_text(text, kSnippetSpec);
}
std::expected<std::vector<ConnectionInfo>, std::string> deserialize_connection_list(std::string_view text) {
  return read_list_text(text, kConnectionInfoSpec);
}
std::expected<std::vector<Snippet>, std::string> deserialize_snippet_list(std::string_view text) {
  return read_list_text(text, kSnippetSpec);
}
std::expected<ConnectionInfo, std::string> deserialize_connection_info_value(const nlohmann::json& value) {
  return read_record_value(value, kConnectionInfoSpec);
}
std::expected<Snippet, std::string> deserialize_snippet_value(const nlohmann::json& value) {
  return read_record_value(value, kSnippetSpec);
}
std::expected<SaveConnectionRequest, std::string> deserialize_save_connection_request(const nlohmann::json& value) {
  return read_record_value(value, kSaveConnectionRequestSpec);
}
std::expected<SaveSnippetRequest, std::string> deserialize_save_snippet_request(const nlohmann::json& value) {
  return read_record_value(value, kSaveSnippetRequestSpec);
}

nlohmann::ordered_json to_json(const ConnectionInfo& info) {
  Json j = Json::object();
  j["id"] = info.id;
  j["name"] = info.name;
  j["kind"] = to_name(info.kind);
  j["host"] = info.host;
  j["port"] = info.port;
  j["database"] = info.database;
  j["username"] = info.username;
  j["encrypt"] = info.encrypt;
  j["authMethod"] = to_name(info.auth_method);
  j["tenantId"] = info.tenant_id;
  j["clientId"] = info.client_id;
  j["filePath"] = optional_text(info.file_path);
  j["color"] = optional_text(info.color);
  return j;
}

nlohmann::ordered_json to_json(const Snippet& snippet) {
  Json j = Json::object();
  j["id"] = snippet.id;
  j["abbreviation"] = snippet.abbreviation;
  j["description"] = snippet.description;
  j["expansion"] = snippet.expansion;
  return j;
}

std::string serialize_connection_info(const ConnectionInfo& info) { return dump(to_json(info), -1); }
std::string serialize_snippet(const Snippet& snippet) { return dump(to_json(snippet), -1); }
std::string serialize_connection_list(std::span<const ConnectionInfo> list) { return dump(list_to_json(list), -1); }
std::string serialize_snippet_list(std::span<const Snippet> list) { return dump(list_to_json(list), -1); }
std::string serialize_connection_list_pretty(std::span<const ConnectionInfo> list) {
  return dump(list_to_json(list), 2);
}
std::string serialize_snippet_list_pretty(std::span<const Snippet> list) { return dump(list_to_json(list), 2); }

}  // namespace ostrafel::store
