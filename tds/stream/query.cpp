#include "tds/stream/query.hpp"

namespace ostrafel::tds {

ColumnType column_type_of(const TypeInfo& ti) {
  if (auto* f = std::get_if<FixedLenKind>(&ti)) {
    switch (*f) {
      case FixedLenKind::Null: return ColumnType::Null;
      case FixedLenKind::Int1: return ColumnType::Int1;
      case FixedLenKind::Bit: return ColumnType::Bit;
      case FixedLenKind::Int2: return ColumnType::Int2;
      case FixedLenKind::Int4: return ColumnType::Int4;
      case FixedLenKind::Datetime4: return ColumnType::Datetime4;
      case FixedLenKind::Float4: return ColumnType::Float4;
      case FixedLenKind::Money: return ColumnType::Money;
      case FixedLenKind::Datetime: return ColumnType::Datetime;
      case FixedLenKind::Float8: return ColumnType::Float8;
      case FixedLenKind::Money4: return ColumnType::Money4;
      case FixedLenKind::Int8: return ColumnType::Int8;
    }
  }
  if (std::holds_alternative<XmlTypeInfo>(ti)) return ColumnType::Xml;
  if (auto* p = std::get_if<VarLenSizedPrecision>(&ti)) {
    return p->ty == VarLenKind::Decimaln ? ColumnType::Decimaln : ColumnType::Numericn;
  }
  const auto& v = std::get<VarLenContext>(ti);
  switch (v.type) {
    case VarLenKind::Intn:
      switch (v.len) {
        case 1: return ColumnType::Int1;
        case 2: return ColumnType::Int2;
        case 4: return ColumnType::Int4;
        case 8: return ColumnType::Int8;
        default: return ColumnType::Intn;
      }
    case VarLenKind::Floatn:
      if (v.len == 4) return ColumnType::Float4;
      if (v.len == 8) return ColumnType::Float8;
      return ColumnType::Floatn;
    case VarLenKind::Money: return ColumnType::Money;
    case VarLenKind::Image: return ColumnType::Image;
    case VarLenKind::Text: return ColumnType::Text;
    case VarLenKind::Guid: return ColumnType::Guid;
    case VarLenKind::Daten: return ColumnType::Daten;
    case VarLenKind::Timen: return ColumnType::Timen;
    case VarLenKind::Datetime2: return ColumnType::Datetime2;
    case VarLenKind::DatetimeOffsetn: return ColumnType::DatetimeOffsetn;
    case VarLenKind::SSVariant: return ColumnType::SSVariant;
    case VarLenKind::NText: return ColumnType::NText;
    case VarLenKind::Bitn: return ColumnType::Bitn;
    case VarLenKind::Decimaln: return ColumnType::Decimaln;
    case VarLenKind::Numericn: return ColumnType::Numericn;
    case VarLenKind::Datetimen: return ColumnType::Datetimen;
    case VarLenKind::BigVarBin: return ColumnType::BigVarBin;
    case VarLenKind::BigVarChar: return ColumnType::BigVarChar;
    case VarLenKind::BigBinary: return ColumnType::BigBinary;
    case VarLenKind::BigChar: return ColumnType::BigChar;
    case VarLenKind::NVarchar: return ColumnType::NVarchar;
    case VarLenKind::NChar: return ColumnType::NChar;
    case VarLenKind::Udt: return ColumnType::Udt;
    case VarLenKind::Xml: return ColumnType::Xml;
  }
  return ColumnType::Null;
}

std::vector<std::pair<const Column*, const ColumnData*>> row_cells(const QueryRow& row) {
  std::vector<std::pair<const Column*, const ColumnData*>> cells;
  if (!row.columns) return cells;
  const std::size_t n = std::min(row.columns->size(), row.data.size());
  cells.reserve(n);
  for (std::size_t i = 0; i < n; ++i) cells.emplace_back(&(*row.columns)[i], &row.data[i]);
  return cells;
}

std::optional<QueryItem> QueryStream::to_item(ReceivedToken&& t, std::optional<TdsError>& error) {
  // Tokens are told apart by their types; DONE, DONEINPROC and DONEPROC
  // share their fields but not their type.
  if (auto* meta_ptr = std::get_if<std::shared_ptr<const TokenColMetaData>>(&t)) {
    const auto& meta = *meta_ptr;
    auto list = std::make_shared<std::vector<Column>>();
    list->reserve(meta->columns.size());
    for (const auto& c : meta->columns) list->push_back(Column{c.col_name, column_type_of(c.base.ty)});
    columns_ = std::move(list);
    result_index_ = result_index_ ? *result_index_ + 1 : 0;
    return QueryMetadata{columns_, *result_index_};
  }
  if (auto* row = std::get_if<TokenRow>(&t)) {
    if (!columns_ || !result_index_) {
      error = TdsError::protocol("row: no result set metadata in this response");
      return std::nullopt;
    }
    return QueryRow{std::move(row->data), columns_, *result_index_};
  }
  if (auto* d = std::get_if<TokenDone>(&t)) return QueryDone{d->status, d->current_command, d->row_count};
  if (auto* d = std::get_if<TokenDoneInProc>(&t)) return QueryDone{d->status, d->current_command, d->row_count};
  if (auto* d = std::get_if<TokenDoneProc>(&t)) {
    return QueryDoneProc{{d->status, d->current_command, d->row_count}};
  }
  if (auto* change = std::get_if<TokenEnvChange>(&t)) {
    // A change of database is told; the token stream applied the rest.
    if (auto* db = std::get_if<env::Database>(change); db && on_database_) on_database_(std::move(db->new_name));
    return std::nullopt;
  }
  if (auto* info = std::get_if<TokenInfo>(&t)) return std::move(*info);
  return std::nullopt;
}

Poll<QueryItem> QueryStream::next() {
  for (;;) {
    Poll<ReceivedToken> got = Poll<ReceivedToken>::end();
    if (slot_) {
      got = std::move(*slot_);
      slot_.reset();
    } else if (ended_) {
      return Poll<QueryItem>::end();
    } else {
      got = tokens_.next();
      if (got.pending()) return Poll<QueryItem>::need_more();
    }
    if (got.ended()) {
      ended_ = true;
      return Poll<QueryItem>::end();
    }
    if (got.failed()) {
      ended_ = true;
      return Poll<QueryItem>::fail(std::move(got.error()));
    }
    std::optional<TdsError> error;
    auto item = to_item(std::move(got.value()), error);
    if (error) {
      ended_ = true;
      return Poll<QueryItem>::fail(std::move(*error));
    }
    if (item) return Poll<QueryItem>::ready(std::move(*item));
  }
}

Poll<std::monostate> QueryStream::peek() {
  if (!slot_ && !ended_) {
    auto got = tokens_.next();
    if (got.pending()) return Poll<std::monostate>::need_more();
    slot_ = std::move(got);
  }
  if (slot_ && slot_->failed()) return Poll<std::monostate>::fail(slot_->error());
  return Poll<std::monostate>::ready({});
}

void QueryStream::fail(TdsError error) { slot_ = Poll<ReceivedToken>::fail(std::move(error)); }

void QueryStream::end() {
  slot_.reset();
  ended_ = true;
}

}  // namespace ostrafel::tds
