#pragma once
// Decoded tokens of a server response and their text forms.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tds/codec/collation.hpp"
#include "tds/codec/column_data.hpp"
#include "tds/codec/type_info.hpp"
#include "tds/error.hpp"

namespace ostrafel::tds {

enum class TokenKind : std::uint8_t {
  ReturnStatus = 0x79,
  ColMetaData = 0x81,
  ColInfo = 0xA5,
  Order = 0xA9,
  Error = 0xAA,
  Info = 0xAB,
  ReturnValue = 0xAC,
  LoginAck = 0xAD,
  FeatureExtAck = 0xAE,
  Row = 0xD1,
  NbcRow = 0xD2,
  EnvChange = 0xE3,
  Sspi = 0xED,
  Done = 0xFD,
  DoneProc = 0xFE,
  DoneInProc = 0xFF,
};

std::optional<TokenKind> token_kind(std::uint8_t byte);
const char* token_kind_name(TokenKind k);

// DONE status flags.
enum DoneStatus : std::uint16_t {
  DoneMore = 0x0001,
  DoneError = 0x0002,
  DoneInexact = 0x0004,
  DoneCount = 0x0010,
  DoneAttention = 0x0020,
  DoneRpcInBatch = 0x0080,
  DoneSrvError = 0x0100,
};
inline constexpr std::uint16_t k_invalid_done_status = 0xFE48;

struct TokenDone {
  std::uint16_t status = 0;
  std::uint16_t current_command = 0;
  std::uint64_t row_count = 0;
  friend bool operator==(const TokenDone&, const TokenDone&) = default;
};
struct TokenDoneInProc : TokenDone {};
struct TokenDoneProc : TokenDone {};

// "DoneStatus(0b10001, More | Count)"; "DoneStatus(0b0)".
std::string done_status_debug(std::uint16_t status);
// "More | Count", or "<empty>".
std::string done_status_names(std::uint16_t status);
// "Done with status {}", "... (1 row left)", "... ({} rows left)".
std::string done_text(const TokenDone& d);

struct TokenInfo : TokenError {};

struct TokenReturnStatus {
  std::uint32_t value = 0;
  friend bool operator==(const TokenReturnStatus&, const TokenReturnStatus&) = default;
};

struct TokenLoginAck {
  std::uint8_t interface = 0;
  std::uint32_t tds_version = 0;
  std::string program_name;
  std::uint32_t program_version = 0;  // major in the low byte
  friend bool operator==(const TokenLoginAck&, const TokenLoginAck&) = default;
};
bool accepted_tds_version(std::uint32_t v);

struct TokenOrder {
  std::vector<std::uint16_t> column_indexes;
  friend bool operator==(const TokenOrder&, const TokenOrder&) = default;
};

struct TokenSspi {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const TokenSspi&, const TokenSspi&) = default;
};

struct TokenReturnValue {
  std::uint16_t param_ordinal = 0;
  std::string param_name;
  bool udf = false;
  BaseMetaDataColumn meta;
  ColumnData value;
  friend bool operator==(const TokenReturnValue&, const TokenReturnValue&) = default;
};

// The one acknowledged feature this client knows: FEDAUTH.
struct FeatureAckFedAuth {
  std::optional<std::array<std::uint8_t, 32>> nonce;
  friend bool operator==(const FeatureAckFedAuth&, const FeatureAckFedAuth&) = default;
};
struct TokenFeatureExtAck {
  std::vector<FeatureAckFedAuth> features;
  friend bool operator==(const TokenFeatureExtAck&, const TokenFeatureExtAck&) = default;
};

struct TokenRow {
  std::vector<ColumnData> data;
  friend bool operator==(const TokenRow&, const TokenRow&) = default;
};

// ---- ENVCHANGE -------------------------------------------------------------

enum class EnvChangeType : std::uint8_t {
  Database = 1,
  Language = 2,
  CharacterSet = 3,
  PacketSize = 4,
  UnicodeDataSortingLID = 5,
  UnicodeDataSortingCFL = 6,
  SqlCollation = 7,
  BeginTransaction = 8,
  CommitTransaction = 9,
  RollbackTransaction = 10,
  EnlistDTCTransaction = 11,
  DefectTransaction = 12,
  RTLS = 13,
  PromoteTransaction = 15,
  TransactionManagerAddress = 16,
  TransactionEnded = 17,
  ResetConnection = 18,
  UserName = 19,
  Routing = 20,
};
const char* env_change_type_name(EnvChangeType t);

namespace env {
struct Database {
  std::string new_name, old_name;
  friend bool operator==(const Database&, const Database&) = default;
};
struct PacketSize {
  std::uint32_t new_size = 0, old_size = 0;
  friend bool operator==(const PacketSize&, const PacketSize&) = default;
};
struct SqlCollation {
  std::optional<Collation> old_collation, new_collation;
  friend bool operator==(const SqlCollation&, const SqlCollation&) = default;
};
struct BeginTransaction {
  std::array<std::uint8_t, 8> descriptor{};
  std::uint64_t value() const;  // little-endian, as sent back in ALL_HEADERS
  friend bool operator==(const BeginTransaction&, const BeginTransaction&) = default;
};
struct CommitTransaction {
  friend bool operator==(const CommitTransaction&, const CommitTransaction&) = default;
};
struct RollbackTransaction {
  friend bool operator==(const RollbackTransaction&, const RollbackTransaction&) = default;
};
struct DefectTransaction {
  friend bool operator==(const DefectTransaction&, const DefectTransaction&) = default;
};
struct Routing {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const Routing&, const Routing&) = default;
};
struct MirrorServer {
  std::string name;
  friend bool operator==(const MirrorServer&, const MirrorServer&) = default;
};
struct Ignored {
  EnvChangeType type;
  friend bool operator==(const Ignored&, const Ignored&) = default;
};
}  // namespace env

using TokenEnvChange = std::variant<env::Database, env::PacketSize, env::SqlCollation, env::BeginTransaction,
                                    env::CommitTransaction, env::RollbackTransaction, env::DefectTransaction,
                                    env::Routing, env::MirrorServer, env::Ignored>;

// Parses the L value bytes of an ENVCHANGE (after its 2-byte length); never
// reads past them.
std::expected<TokenEnvChange, TdsError> parse_env_change(std::span<const std::uint8_t> value);
std::string env_change_text(const TokenEnvChange& e);

// ---- one decoded token -------------------------------------------------------

// Variant order: ColMetaData, Row, Done, DoneInProc, DoneProc, ReturnStatus,
// ReturnValue, Order, EnvChange, Info, LoginAck, Sspi, FeatureExtAck, Error.
using ReceivedToken =
    std::variant<std::shared_ptr<const TokenColMetaData>, TokenRow, TokenDone, TokenDoneInProc, TokenDoneProc,
                 TokenReturnStatus, TokenReturnValue, TokenOrder, TokenEnvChange, TokenInfo, TokenLoginAck,
                 TokenSspi, TokenFeatureExtAck, TokenError>;

}  // namespace ostrafel::tds
