#pragma once
// The two request payloads: a SQL batch and an RPC call (sp_executesql by its
// well-known id). Pure encoders: the caller cuts the payload into packets with
// encode_message (tds/codec/packet.hpp) and sends it only when encoding
// succeeded.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tds/codec/column_data.hpp"
#include "tds/error.hpp"

namespace ostrafel::tds {

inline constexpr std::uint16_t k_sp_executesql = 10;

// ALL_HEADERS with the transaction descriptor header (22 bytes).
void encode_all_headers(std::uint64_t transaction_descriptor, std::vector<std::uint8_t>& out);

// ALL_HEADERS then the text as UTF-16LE. Fails only on text that is not UTF-8.
std::expected<void, TdsError> encode_sql_batch(std::string_view sql, std::uint64_t transaction_descriptor,
                                               std::vector<std::uint8_t>& out);

struct RpcParam {
  std::string name;
  std::uint8_t status = 0;  // 0: by-value input
  ColumnData value;
};

struct RpcRequest {
  std::uint16_t proc_id = k_sp_executesql;
  std::uint16_t flags = 0;
  std::vector<RpcParam> params;
  std::uint64_t transaction_descriptor = 0;
};

std::expected<void, TdsError> encode_rpc_param(const RpcParam& p, std::vector<std::uint8_t>& out);
std::expected<void, TdsError> encode_rpc_request(const RpcRequest& r, std::vector<std::uint8_t>& out);

// The SQL type text that declares a parameter of this value ("int",
// "nvarchar(4000)", "numeric(3,1)", ...).
std::string param_type_name(const ColumnData& v);

// sp_executesql with "stmt", "params" (the declaration list "@P1 int,@P2 ...")
// and the arguments as @P1, @P2, ...
RpcRequest sp_executesql(std::string stmt, std::vector<ColumnData> args, std::uint64_t transaction_descriptor);

}  // namespace ostrafel::tds
