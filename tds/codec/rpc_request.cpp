#include "tds/codec/rpc_request.hpp"

#include <fmt/format.h>

#include "tds/codec/utf16.hpp"

namespace ostrafel::tds {

namespace {
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

void encode_all_headers(std::uint64_t transaction_descriptor, std::vector<std::uint8_t>& out) {
  put_le(out, 22, 4);
  put_le(out, 18, 4);
  put_le(out, 2, 2);
  put_le(out, transaction_descriptor, 8);
  put_le(out, 1, 4);
}

std::expected<void, TdsError> encode_sql_batch(std::string_view sql, std::uint64_t transaction_descriptor,
                                               std::vector<std::uint8_t>& out) {
  encode_all_headers(transaction_descriptor, out);
  if (utf8_to_utf16le(sql, out) < 0) return std::unexpected(TdsError::utf8());
  return {};
}

std::expected<void, TdsError> encode_rpc_param(const RpcParam& p, std::vector<std::uint8_t>& out) {
  std::size_t len_at = out.size();
  out.push_back(0);
  std::ptrdiff_t units = utf8_to_utf16le(p.name, out);
  if (units < 0) return std::unexpected(TdsError::utf8());
  if (units > 255) {
    return std::unexpected(TdsError::protocol(fmt::format("rpc: parameter name of {} UTF-16 units is too long", units)));
  }
  out.push_back(p.status);
  if (auto r = encode_param_value(p.value, out); !r) return r;
  out[len_at] = static_cast<std::uint8_t>(units);
  return {};
}

std::expected<void, TdsError> encode_rpc_request(const RpcRequest& r, std::vector<std::uint8_t>& out) {
  encode_all_headers(r.transaction_descriptor, out);
  put_le(out, 0xFFFF, 2);
  put_le(out, r.proc_id, 2);
  put_le(out, r.flags, 2);
  for (const auto& p : r.params) {
    if (auto e = encode_rpc_param(p, out); !e) return e;
  }
  return {};
}

std::string param_type_name(const ColumnData& v) {
  using K = ColumnKind;
  switch (v.kind()) {
    case K::U8: return "tinyint";
    case K::I16: return "smallint";
    case K::I32: return "int";
    case K::I64: return "bigint";
    case K::F32: return "float(24)";
    case K::F64: return "float(53)";
    case K::Bit: return "bit";
    case K::String: {
      const auto& s = v.get<K::String>();
      if (!s || s->size() <= 4000) return "nvarchar(4000)";
      if (s->size() <= 1'073'741'824ULL) return "nvarchar(max)";
      return "ntext(max)";
    }
    case K::Guid: return "uniqueidentifier";
    case K::Binary: {
      const auto& b = v.get<K::Binary>();
      return b && b->size() <= 8000 ? "varbinary(8000)" : "varbinary(max)";
    }
    case K::Numeric: {
      const auto& n = v.get<K::Numeric>();
      if (!n) return "numeric";
      return fmt::format("numeric({},{})", n->precision(), n->scale());
    }
    case K::Xml: return "xml";
    case K::DateTime: return "datetime";
    case K::SmallDateTime: return "smalldatetime";
    case K::Time: return "time";
    case K::Date: return "date";
    case K::DateTime2: return "datetime2";
    case K::DateTimeOffset: return "datetimeoffset";
  }
  return {};
}

RpcRequest sp_executesql(std::string stmt, std::vector<ColumnData> args, std::uint64_t transaction_descriptor) {
  RpcRequest r;
  r.transaction_descriptor = transaction_descriptor;
  std::string decl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) decl += ",";
    decl += fmt::format("@P{} {}", i + 1, param_type_name(args[i]));
  }
  r.params.push_back({"stmt", 0, ColumnData::of<ColumnKind::String>(std::move(stmt))});
  r.params.push_back({"params", 0, ColumnData::of<ColumnKind::String>(std::move(decl))});
  for (std::size_t i = 0; i < args.size(); ++i) {
    r.params.push_back({fmt::format("@P{}", i + 1), 0, std::move(args[i])});
  }
  return r;
}

}  // namespace ostrafel::tds
