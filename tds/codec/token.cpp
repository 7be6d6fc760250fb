#include "tds/codec/token.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "tds/codec/utf16.hpp"

namespace ostrafel::tds {

std::optional<TokenKind> token_kind(std::uint8_t b) {
  switch (b) {
    case 0x79: case 0x81: case 0xA5: case 0xA9: case 0xAA: case 0xAB: case 0xAC: case 0xAD:
    case 0xAE: case 0xD1: case 0xD2: case 0xE3: case 0xED: case 0xFD: case 0xFE: case 0xFF:
      return static_cast<TokenKind>(b);
    default: return std::nullopt;
  }
}

const char* token_kind_name(TokenKind k) {
  switch (k) {
    case TokenKind::ReturnStatus: return "ReturnStatus";
    case TokenKind::ColMetaData: return "ColMetaData";
    case TokenKind::ColInfo: return "ColInfo";
    case TokenKind::Order: return "Order";
    case TokenKind::Error: return "Error";
    case TokenKind::Info: return "Info";
    case TokenKind::ReturnValue: return "ReturnValue";
    case TokenKind::LoginAck: return "LoginAck";
    case TokenKind::FeatureExtAck: return "FeatureExtAck";
    case TokenKind::Row: return "Row";
    case TokenKind::NbcRow: return "NbcRow";
    case TokenKind::EnvChange: return "EnvChange";
    case TokenKind::Sspi: return "Sspi";
    case TokenKind::Done: return "Done";
    case TokenKind::DoneProc: return "DoneProc";
    case TokenKind::DoneInProc: return "DoneInProc";
  }
  return "?";
}

std::string done_status_names(std::uint16_t status) {
  static const std::pair<std::uint16_t, const char*> names[] = {
      {DoneMore, "More"},       {DoneError, "Error"},          {DoneInexact, "Inexact"}, {DoneCount, "Count"},
      {DoneAttention, "Attention"}, {DoneRpcInBatch, "RpcInBatch"}, {DoneSrvError, "SrvError"}};
  std::string out;
  for (auto [bit, name] : names) {
    if (status & bit) {
      if (!out.empty()) out += " | ";
      out += name;
    }
  }
  return out.empty() ? "<empty>" : out;
}

std::string done_status_debug(std::uint16_t status) {
  if (status == 0) return "DoneStatus(0b0)";
  return fmt::format("DoneStatus({:#b}, {})", status, done_status_names(status));
}

std::string done_text(const TokenDone& d) {
  if (d.row_count == 0) return fmt::format("Done with status {}", done_status_debug(d.status));
  if (d.row_count == 1) return fmt::format("Done with status {} (1 row left)", done_status_debug(d.status));
  return fmt::format("Done with status {} ({} rows left)", done_status_debug(d.status), d.row_count);
}

bool accepted_tds_version(std::uint32_t v) {
  switch (v) {
    case 0x70000000: case 0x71000000: case 0x71000001: case 0x72090002:
    case 0x730A0003: case 0x730B0003: case 0x74000004: return true;
    default: return false;
  }
}

const char* env_change_type_name(EnvChangeType t) {
  switch (t) {
    case EnvChangeType::Database: return "Database";
    case EnvChangeType::Language: return "Language";
    case EnvChangeType::CharacterSet: return "CharacterSet";
    case EnvChangeType::PacketSize: return "PacketSize";
    case EnvChangeType::UnicodeDataSortingLID: return "UnicodeDataSortingLID";
    case EnvChangeType::UnicodeDataSortingCFL: return "UnicodeDataSortingCFL";
    case EnvChangeType::SqlCollation: return "SqlCollation";
    case EnvChangeType::BeginTransaction: return "BeginTransaction";
    case EnvChangeType::CommitTransaction: return "CommitTransaction";
    case EnvChangeType::RollbackTransaction: return "RollbackTransaction";
    case EnvChangeType::EnlistDTCTransaction: return "EnlistDTCTransaction";
    case EnvChangeType::DefectTransaction: return "DefectTransaction";
    case EnvChangeType::RTLS: return "RTLS";
    case EnvChangeType::PromoteTransaction: return "PromoteTransaction";
    case EnvChangeType::TransactionManagerAddress: return "TransactionManagerAddress";
    case EnvChangeType::TransactionEnded: return "TransactionEnded";
    case EnvChangeType::ResetConnection: return "ResetConnection";
    case EnvChangeType::UserName: return "UserName";
    case EnvChangeType::Routing: return "Routing";
  }
  return "?";
}

std::uint64_t env::BeginTransaction::value() const {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | descriptor[i];
  return v;
}

namespace {

TdsError fill_error() { return TdsError::io(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

// Reads inside the value buffer only.
struct Cursor {
  std::span<const std::uint8_t> b;
  std::size_t at = 0;

  bool has(std::size_t n) const { return b.size() - at >= n; }
};

std::expected<std::string, TdsError> b_varchar(Cursor& c) {
  if (!c.has(1)) return std::unexpected(fill_error());
  std::size_t units = c.b[c.at++];
  if (!c.has(units * 2)) return std::unexpected(fill_error());
  std::string s;
  if (!utf16le_to_utf8(c.b.subspan(c.at, units * 2), s)) return std::unexpected(TdsError::utf16());
  c.at += units * 2;
  return s;
}

std::expected<std::uint32_t, TdsError> parse_u32(const std::string& s) {
  std::size_t i = 0;
  if (!s.empty() && s[0] == '+') i = 1;
  if (i == s.size()) {
    return std::unexpected(TdsError::parse_int(s.empty() ? "cannot parse integer from empty string"
                                                         : "invalid digit found in string"));
  }
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::unexpected(TdsError::parse_int("invalid digit found in string"));
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (v > 0xFFFFFFFFULL) return std::unexpected(TdsError::parse_int("number too large to fit in target type"));
  }
  return static_cast<std::uint32_t>(v);
}

std::expected<std::optional<Collation>, TdsError> collation_field(Cursor& c) {
  if (!c.has(1)) return std::unexpected(fill_error());
  std::size_t len = c.b[c.at++];
  if (!c.has(len)) return std::unexpected(fill_error());
  std::optional<Collation> col;
  if (len == 5) {
    const std::uint8_t* p = c.b.data() + c.at;
    col = Collation{static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24)),
                    p[4]};
  }
  c.at += len;
  return col;
}

}  // namespace

std::expected<TokenEnvChange, TdsError> parse_env_change(std::span<const std::uint8_t> value) {
  if (value.empty()) return std::unexpected(fill_error());
  Cursor c{value, 1};
  const std::uint8_t type = value[0];
  switch (type) {
    case 1: {
      auto n = b_varchar(c);
      if (!n) return std::unexpected(n.error());
      auto o = b_varchar(c);
      if (!o) return std::unexpected(o.error());
      return env::Database{std::move(*n), std::move(*o)};
    }
    case 4: {
      auto n = b_varchar(c);
      if (!n) return std::unexpected(n.error());
      auto o = b_varchar(c);
      if (!o) return std::unexpected(o.error());
      auto nv = parse_u32(*n);
      if (!nv) return std::unexpected(nv.error());
      auto ov = parse_u32(*o);
      if (!ov) return std::unexpected(ov.error());
      return env::PacketSize{*nv, *ov};
    }
    case 7: {
      auto n = collation_field(c);
      if (!n) return std::unexpected(n.error());
      auto o = collation_field(c);
      if (!o) return std::unexpected(o.error());
      return env::SqlCollation{*o, *n};
    }
    case 8:
    case 11: {
      if (!c.has(1)) return std::unexpected(fill_error());
      std::uint8_t len = value[1];
      if (len != 8) {
        return std::unexpected(TdsError::protocol(fmt::format("envchange: transaction descriptor of {} bytes", len)));
      }
      c.at = 2;
      if (!c.has(8)) return std::unexpected(fill_error());
      env::BeginTransaction t;
      std::copy_n(value.data() + 2, 8, t.descriptor.begin());
      return t;
    }
    case 9: return env::CommitTransaction{};
    case 10: return env::RollbackTransaction{};
    case 12: return env::DefectTransaction{};
    case 13: {
      auto n = b_varchar(c);
      if (!n) return std::unexpected(n.error());
      return env::MirrorServer{std::move(*n)};
    }
    case 20: {
      if (value.size() < 8) return std::unexpected(fill_error());
      std::uint16_t port = static_cast<std::uint16_t>(value[4] | (value[5] << 8));
      std::size_t units = static_cast<std::size_t>(value[6] | (value[7] << 8));
      c.at = 8;
      if (!c.has(units * 2)) return std::unexpected(fill_error());
      std::string host;
      if (!utf16le_to_utf8(value.subspan(8, units * 2), host)) return std::unexpected(TdsError::utf16());
      return env::Routing{std::move(host), port};
    }
    case 2: case 3: case 5: case 6: case 15: case 16: case 17: case 18: case 19:
      return env::Ignored{static_cast<EnvChangeType>(type)};
    default: return std::unexpected(TdsError::protocol(fmt::format("invalid envchange type {:x}", type)));
  }
}

namespace {
std::string collation_text(const Collation& c) {
  auto e = collation_encoding(c);
  return e ? encoding_name(*e) : "None";
}
}  // namespace

std::string env_change_text(const TokenEnvChange& e) {
  struct Visitor {
    std::string operator()(const env::Database& d) const {
      return fmt::format("Database change from '{}' to '{}'", d.old_name, d.new_name);
    }
    std::string operator()(const env::PacketSize& p) const {
      return fmt::format("Packet size change from '{}' to '{}'", p.old_size, p.new_size);
    }
    std::string operator()(const env::SqlCollation& s) const {
      if (s.old_collation && s.new_collation) {
        return fmt::format("SQL collation change from {} to {}", collation_text(*s.old_collation),
                           collation_text(*s.new_collation));
      }
      if (s.new_collation) return fmt::format("SQL collation changed to {}", collation_text(*s.new_collation));
      return "SQL collation change";
    }
    std::string operator()(const env::BeginTransaction&) const { return "Begin transaction"; }
    std::string operator()(const env::CommitTransaction&) const { return "Commit transaction"; }
    std::string operator()(const env::RollbackTransaction&) const { return "Rollback transaction"; }
    std::string operator()(const env::DefectTransaction&) const { return "Defect transaction"; }
    std::string operator()(const env::Routing& r) const {
      return fmt::format("Server requested routing to a new address: {}:{}", r.host, r.port);
    }
    std::string operator()(const env::MirrorServer& m) const { return fmt::format("Fallback mirror server: `{}`", m.name); }
    std::string operator()(const env::Ignored& i) const {
      return fmt::format("Ignored env change: `{}`", env_change_type_name(i.type));
    }
  };
  return std::visit(Visitor{}, e);
}

}  // namespace ostrafel::tds
