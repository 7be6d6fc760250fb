#include "tds/stream/token.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "tds/stream/detail/readers.hpp"

namespace ostrafel::tds {

using detail::Ctx;
using detail::le16;
using detail::le32;
using detail::le64;
using detail::St;

struct TokenStream::Decoder {
  TokenKind kind = TokenKind::Done;
  std::uint8_t phase = 0;
  detail::StrState str;
  detail::ValueState value;
  detail::ColumnMetaState col;

  std::optional<ReceivedToken> out;

  // Partial tokens.
  TokenError msg;
  TokenLoginAck ack;
  std::vector<std::uint8_t> bytes;
  std::uint64_t remaining = 0;
  std::uint16_t count = 0;
  std::shared_ptr<TokenColMetaData> meta;
  std::shared_ptr<const TokenColMetaData> row_meta;
  std::vector<ColumnData> values;
  std::vector<std::uint8_t> bitmap;
  std::size_t column = 0;
  TokenReturnValue rv;
  TokenFeatureExtAck features;

  void start(TokenKind k) {
    kind = k;
    phase = 0;
    out.reset();
  }

  St step(Ctx& c, SessionState& session);
  St done(Ctx& c);
  St message(Ctx& c, bool is_error);
  St login_ack(Ctx& c);
  // The body of a token with a two-byte length, collected into `bytes`.
  St collect_u16_body(Ctx& c);
  St length_prefixed(Ctx& c);
  St env_change(Ctx& c);
  St feature_ext_ack(Ctx& c);
  St col_metadata(Ctx& c);
  St row(Ctx& c, SessionState& session, bool nbc);
  St return_value(Ctx& c);
};

St TokenStream::Decoder::step(Ctx& c, SessionState& session) {
  switch (kind) {
    case TokenKind::Done:
    case TokenKind::DoneProc:
    case TokenKind::DoneInProc: return done(c);
    case TokenKind::ReturnStatus:
      if (!c.has(4)) return c.short_of();
      out = TokenReturnStatus{le32(c.p())};
      c.in.consume(4);
      return St::Done;
    case TokenKind::Error: return message(c, true);
    case TokenKind::Info: return message(c, false);
    case TokenKind::LoginAck: return login_ack(c);
    case TokenKind::Order:
    case TokenKind::Sspi: return length_prefixed(c);
    case TokenKind::EnvChange: return env_change(c);
    case TokenKind::FeatureExtAck: return feature_ext_ack(c);
    case TokenKind::ColMetaData: return col_metadata(c);
    case TokenKind::Row: return row(c, session, false);
    case TokenKind::NbcRow: return row(c, session, true);
    case TokenKind::ReturnValue: return return_value(c);
    case TokenKind::ColInfo: break;
  }
  return c.fail(TdsError::protocol(fmt::format("Token {} unimplemented!", token_kind_name(kind))));
}

St TokenStream::Decoder::done(Ctx& c) {
  if (!c.has(12)) return c.short_of();
  TokenDone d{le16(c.p()), le16(c.p() + 2), le64(c.p() + 4)};
  c.in.consume(12);
  if (d.status & k_invalid_done_status) return c.fail(TdsError::protocol("done(variant): invalid status"));
  if (kind == TokenKind::Done) out = d;
  else if (kind == TokenKind::DoneProc) out = TokenDoneProc{d};
  else out = TokenDoneInProc{d};
  return St::Done;
}

St TokenStream::Decoder::message(Ctx& c, bool is_error) {
  for (;;) {
    switch (phase) {
      case 0:
        if (!c.has(8)) return c.short_of();
        msg = TokenError{};
        msg.code = le32(c.p() + 2);
        msg.state = c.p()[6];
        msg.class_ = c.p()[7];
        c.in.consume(8);
        phase = 1;
        break;
      case 1:
        if (St st = detail::read_us_varchar(c, str, msg.message); st != St::Done) return st;
        phase = 2;
        break;
      case 2:
        if (St st = detail::read_b_varchar(c, str, msg.server); st != St::Done) return st;
        phase = 3;
        break;
      case 3:
        if (St st = detail::read_b_varchar(c, str, msg.procedure); st != St::Done) return st;
        phase = 4;
        break;
      default:
        if (!c.has(4)) return c.short_of();
        msg.line = le32(c.p());
        c.in.consume(4);
        if (is_error) out = std::move(msg);
        else out = TokenInfo{std::move(msg)};
        return St::Done;
    }
  }
}

St TokenStream::Decoder::login_ack(Ctx& c) {
  for (;;) {
    switch (phase) {
      case 0: {
        if (!c.has(7)) return c.short_of();
        const std::uint8_t* p = c.p();
        ack = TokenLoginAck{};
        ack.interface = p[2];
        ack.tds_version = (static_cast<std::uint32_t>(p[3]) << 24) | (static_cast<std::uint32_t>(p[4]) << 16) |
                          (static_cast<std::uint32_t>(p[5]) << 8) | p[6];
        c.in.consume(7);
        if (!accepted_tds_version(ack.tds_version)) return c.fail(TdsError::protocol("Login ACK: Invalid TDS version"));
        phase = 1;
        break;
      }
      case 1:
        if (St st = detail::read_b_varchar(c, str, ack.program_name); st != St::Done) return st;
        phase = 2;
        break;
      default:
        if (!c.has(4)) return c.short_of();
        ack.program_version = le32(c.p());
        c.in.consume(4);
        out = std::move(ack);
        return St::Done;
    }
  }
}

St TokenStream::Decoder::collect_u16_body(Ctx& c) {
  if (phase == 0) {
    if (!c.has(2)) return c.short_of();
    remaining = le16(c.p());
    c.in.consume(2);
    bytes.clear();
    bytes.reserve(remaining);
    phase = 1;
  }
  return detail::collect(c, remaining, bytes);
}

St TokenStream::Decoder::length_prefixed(Ctx& c) {
  if (St st = collect_u16_body(c); st != St::Done) return st;
  if (kind == TokenKind::Sspi) {
    out = TokenSspi{std::move(bytes)};
  } else {
    TokenOrder order;
    order.column_indexes.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) order.column_indexes.push_back(le16(bytes.data() + i));
    out = std::move(order);
  }
  bytes = {};
  return St::Done;
}

St TokenStream::Decoder::env_change(Ctx& c) {
  if (St st = collect_u16_body(c); st != St::Done) return st;
  auto e = parse_env_change(bytes);
  bytes = {};
  if (!e) return c.fail(e.error());
  out = std::move(*e);
  return St::Done;
}

St TokenStream::Decoder::feature_ext_ack(Ctx& c) {
  if (phase == 0) {
    features = TokenFeatureExtAck{};
    phase = 1;
  }
  for (;;) {
    if (!c.has(1)) return c.short_of();
    const std::uint8_t id = c.p()[0];
    if (id == 0xFF) {
      c.in.consume(1);
      out = std::move(features);
      return St::Done;
    }
    if (id != 0x02) {
      c.in.consume(1);
      return c.fail(TdsError::protocol(fmt::format("not implemented: unsupported feature {}", id)));
    }
    if (!c.has(5)) return c.short_of();
    const std::uint32_t len = le32(c.p() + 1);
    if (len != 0 && len != 32) {
      c.in.consume(5);
      return c.fail(TdsError::protocol("invalid Feature_Ext_Ack token"));
    }
    if (!c.has(5 + len)) return c.short_of();
    FeatureAckFedAuth f;
    if (len == 32) {
      std::array<std::uint8_t, 32> nonce{};
      std::copy_n(c.p() + 5, 32, nonce.begin());
      f.nonce = nonce;
    }
    c.in.consume(5 + len);
    features.features.push_back(f);
  }
}

St TokenStream::Decoder::col_metadata(Ctx& c) {
  if (phase == 0) {
    if (!c.has(2)) return c.short_of();
    count = le16(c.p());
    c.in.consume(2);
    meta = std::make_shared<TokenColMetaData>();
    if (count == 0xFFFF) count = 0;
    // A table has at most 4096 columns; a larger count grows as columns arrive.
    meta->columns.reserve(std::min<std::size_t>(count, 4096));
    col.reset();
    phase = 1;
  }
  while (meta->columns.size() < count) {
    if (St st = detail::decode_column_meta(c, col, true); st != St::Done) return st;
    meta->columns.push_back(MetaDataColumn{std::move(col.base), std::move(col.name)});
    col.reset();
  }
  out = std::shared_ptr<const TokenColMetaData>(std::move(meta));
  return St::Done;
}

St TokenStream::Decoder::row(Ctx& c, SessionState& session, bool nbc) {
  if (phase == 0) {
    if (!session.last_metadata) return c.fail(TdsError::protocol("row: no column metadata was received"));
    row_meta = session.last_metadata;
    const std::size_t n = row_meta->columns.size();
    if (nbc) {
      const std::size_t bitmap_len = (n + 7) / 8;
      if (!c.has(bitmap_len)) return c.short_of();
      bitmap.assign(c.p(), c.p() + bitmap_len);
      c.in.consume(bitmap_len);
    }
    values.clear();
    values.reserve(n);
    column = 0;
    value.reset();
    phase = 1;
  }
  const auto& columns = row_meta->columns;
  while (column < columns.size()) {
    const TypeInfo& ti = columns[column].base.ty;
    if (nbc && (bitmap[column / 8] >> (column % 8)) & 1) {
      auto null = typed_null(ti);
      if (!null) return c.fail(null.error());
      values.push_back(std::move(*null));
    } else {
      ColumnData& slot = values.emplace_back();
      if (St st = detail::decode_column_data(c, ti, value, slot); st != St::Done) {
        values.pop_back();  // the value's progress stays in `value`
        return st;
      }
      value.reset();
    }
    ++column;
  }
  row_meta.reset();
  out = TokenRow{std::move(values)};
  values = {};
  return St::Done;
}

St TokenStream::Decoder::return_value(Ctx& c) {
  for (;;) {
    switch (phase) {
      case 0:
        if (!c.has(2)) return c.short_of();
        rv = TokenReturnValue{};
        rv.param_ordinal = le16(c.p());
        c.in.consume(2);
        phase = 1;
        break;
      case 1:
        if (St st = detail::read_b_varchar(c, str, rv.param_name); st != St::Done) return st;
        phase = 2;
        break;
      case 2: {
        if (!c.has(1)) return c.short_of();
        const std::uint8_t status = c.p()[0];
        c.in.consume(1);
        if (status != 0x01 && status != 0x02) return c.fail(TdsError::protocol("ReturnValue: invalid status"));
        rv.udf = status == 0x02;
        col.reset();
        phase = 3;
        break;
      }
      case 3:
        if (St st = detail::decode_column_meta(c, col, false); st != St::Done) return st;
        rv.meta = std::move(col.base);
        col.reset();
        value.reset();
        phase = 4;
        break;
      default: {
        if (St st = detail::decode_column_data(c, rv.meta.ty, value, rv.value); st != St::Done) return st;
        value.reset();
        out = std::move(rv);
        return St::Done;
      }
    }
  }
}

// ---- TokenStream ----------------------------------------------------------

TokenStream::TokenStream(MessageReader& reader, SessionState& session)
    : reader_(&reader), session_(&session), dec_(std::make_unique<Decoder>()) {}
TokenStream::~TokenStream() = default;
TokenStream::TokenStream(TokenStream&&) noexcept = default;

Poll<ReceivedToken> TokenStream::next() {
  if (finished_) return Poll<ReceivedToken>::end();
  if (!in_token_) {
    if (reader_->message_complete()) {
      finished_ = true;
      if (last_error_) return Poll<ReceivedToken>::fail(TdsError::server(*last_error_));
      return Poll<ReceivedToken>::end();
    }
    if (reader_->available() == 0) {
      if (!reader_->exhausted()) return Poll<ReceivedToken>::need_more();
      finished_ = true;
      return Poll<ReceivedToken>::fail(no_more_packets());
    }
    const std::uint8_t byte = reader_->data()[0];
    reader_->consume(1);
    auto kind = token_kind(byte);
    if (!kind) {
      finished_ = true;
      return Poll<ReceivedToken>::fail(TdsError::protocol(fmt::format("invalid token type {:x}", byte)));
    }
    dec_->start(*kind);
    in_token_ = true;
  }
  Ctx c{*reader_, std::nullopt};
  switch (dec_->step(c, *session_)) {
    case St::Pending: return Poll<ReceivedToken>::need_more();
    case St::Failed:
      finished_ = true;
      in_token_ = false;
      return Poll<ReceivedToken>::fail(std::move(*c.error));
    case St::Done: break;
  }
  in_token_ = false;
  return finish_token();
}

Poll<ReceivedToken> TokenStream::finish_token() {
  ReceivedToken token = std::move(*dec_->out);
  dec_->out.reset();
  if (auto* meta = std::get_if<std::shared_ptr<const TokenColMetaData>>(&token)) {
    session_->last_metadata = *meta;
  } else if (auto* err = std::get_if<TokenError>(&token)) {
    if (!last_error_) last_error_ = *err;
  } else if (auto* env = std::get_if<TokenEnvChange>(&token)) {
    if (auto* ps = std::get_if<env::PacketSize>(env)) {
      auto size = check_packet_size(ps->new_size);
      if (!size) {
        finished_ = true;
        return Poll<ReceivedToken>::fail(size.error());
      }
      session_->packet_size = *size;
    } else if (auto* begin = std::get_if<env::BeginTransaction>(env)) {
      session_->transaction_descriptor = begin->value();
    } else if (std::holds_alternative<env::CommitTransaction>(*env) ||
               std::holds_alternative<env::RollbackTransaction>(*env) ||
               std::holds_alternative<env::DefectTransaction>(*env)) {
      session_->transaction_descriptor = 0;
    }
  }
  return Poll<ReceivedToken>::ready(std::move(token));
}

}  // namespace ostrafel::tds
