#pragma once
// The JSON forms of the saved records, in both directions.
//
// Reading is strict: a record is a JSON object (keys compared exactly,
// unknown keys skipped, a record key given twice refused, required keys
// checked in field order) or a JSON array of its field values in field order;
// optional fields take their defaults; nothing is trimmed or normalised.
// Failures are one text naming what went wrong and where (the key, the
// expected form, the element count or the accepted names).
//
// Writing gives every field in its fixed key order, null for an absent
// optional value: compact for command replies, pretty (two-space indentation,
// no final line break) for the store files.

#include "src/store/records.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::store {

// One record from JSON text, which holds nothing else but white space.
std::expected<ConnectionInfo, std::string> deserialize_connection_info(std::string_view text);
std::expected<Snippet, std::string> deserialize_snippet(std::string_view text);

// A whole store file: one JSON array of records; the first element that fails
// fails the list ("entry {n}: …", counted from 1).
std::expected<std::vector<ConnectionInfo>, std::string> deserialize_connection_list(std::string_view text);
std::expected<std::vector<Snippet>, std::string> deserialize_snippet_list(std::string_view text);

// One record from an already parsed value (a command argument); its object
// members are read in ascending key order.
std::expected<ConnectionInfo, std::string> deserialize_connection_info_value(const nlohmann::json& value);
std::expected<Snippet, std::string> deserialize_snippet_value(const nlohmann::json& value);
std::expected<SaveConnectionRequest, std::string> deserialize_save_connection_request(const nlohmann::json& value);
std::expected<SaveSnippetRequest, std::string> deserialize_save_snippet_request(const nlohmann::json& value);

// Compact JSON text.
std::string serialize_connection_info(const ConnectionInfo& info);
std::string serialize_snippet(const Snippet& snippet);
std::string serialize_connection_list(std::span<const ConnectionInfo> list);
std::string serialize_snippet_list(std::span<const Snippet> list);

// The store-file layout; an empty list is "[]".
std::string serialize_connection_list_pretty(std::span<const ConnectionInfo> list);
std::string serialize_snippet_list_pretty(std::span<const Snippet> list);

nlohmann::ordered_json to_json(const ConnectionInfo& info);
nlohmann::ordered_json to_json(const Snippet& snippet);

}  // namespace ostrafel::store
