#include "fixtures.hpp"

namespace tds_test {

namespace {
std::string render_meta(const TokenColMetaData& m) {
  std::string s = "ColMetaData[";
  for (const auto& c : m.columns) {
    s += fmt::format("{}:{}:{} ", c.col_name, c.base.ty.index(), c.base.flags);
  }
  return s + "]";
}
std::string render_values(const std::vector<ColumnData>& data) {
  std::string s;
  for (const auto& v : data) s += column_data_debug(v) + " ";
  return s;
}
}  // namespace

std::string render(const ReceivedToken& t) {
  switch (t.index()) {
    case 0: return render_meta(*std::get<0>(t));
    case 1: return "Row[" + render_values(std::get<1>(t).data) + "]";
    case 2: return "Done " + done_text(std::get<2>(t));
    case 3: return "DoneInProc " + done_text(std::get<3>(t));
    case 4: return "DoneProc " + done_text(std::get<4>(t));
    case 5: return fmt::format("ReturnStatus {}", std::get<5>(t).value);
    case 6: {
      const auto& r = std::get<6>(t);
      return fmt::format("ReturnValue {} {} {} {}", r.param_ordinal, r.param_name, r.udf, column_data_debug(r.value));
    }
    case 7: return fmt::format("Order {}", fmt::join(std::get<7>(t).column_indexes, ","));
    case 8: return "EnvChange " + env_change_text(std::get<8>(t));
    case 9: return "Info " + token_error_text(std::get<9>(t));
    case 10: {
      const auto& a = std::get<10>(t);
      return fmt::format("LoginAck {} {:#x} {} {:#x}", a.interface, a.tds_version, a.program_name, a.program_version);
    }
    case 11: return fmt::format("Sspi {}", std::get<11>(t).bytes.size());
    case 12: return fmt::format("FeatureExtAck {}", std::get<12>(t).features.size());
    default: return "Error " + token_error_text(std::get<13>(t));
  }
}

std::string render(const QueryItem& item) {
  switch (item.index()) {
    case 0: {
      const auto& r = std::get<0>(item);
      return fmt::format("Row#{} [{}]", r.result_index, render_values(r.data));
    }
    case 1: {
      const auto& m = std::get<1>(item);
      std::string s = fmt::format("Metadata#{} [", m.result_index);
      for (const auto& c : *m.columns) s += fmt::format("{}:{} ", c.name, static_cast<int>(c.column_type));
      return s + "]";
    }
    case 2: return "Info " + token_error_text(std::get<2>(item));
    case 3: {
      const auto& d = std::get<3>(item);
      return fmt::format("Done {:#x} {} {}", d.status, d.current_command, d.row_count);
    }
    default: {
      const auto& d = std::get<4>(item);
      return fmt::format("DoneProc {:#x} {} {}", d.status, d.current_command, d.row_count);
    }
  }
}

namespace {
template <class Stream>
std::vector<std::string> drive(Stream& s, MessageReader& reader, const Bytes& payload, const std::vector<std::size_t>& cuts,
                               bool end_of_message) {
  std::vector<std::size_t> bounds = cuts;
  bounds.push_back(payload.size());
  std::size_t next_packet = 0, at = 0;
  std::vector<std::string> out;
  for (int guard = 0; guard < 1'000'000; ++guard) {
    auto r = s.next();
    if (r.pending()) {
      if (next_packet == bounds.size()) {
        out.push_back("pending");
        return out;
      }
      std::size_t end = bounds[next_packet++];
      bool last = next_packet == bounds.size();
      reader.feed(std::span<const std::uint8_t>(payload.data() + at, end - at), last && end_of_message);
      at = end;
      continue;
    }
    if (r.ended()) return out;
    if (r.failed()) {
      out.push_back("error: " + tds_error_display(r.error()));
      return out;
    }
    out.push_back(render(r.value()));
  }
  out.push_back("no end");
  return out;
}
}  // namespace

std::vector<std::string> run_tokens(const Bytes& payload, const std::vector<std::size_t>& cuts, SessionState* session,
                                    bool end_of_message) {
  SessionState local;
  MessageReader reader;
  TokenStream s(reader, session ? *session : local);
  return drive(s, reader, payload, cuts, end_of_message);
}

std::vector<std::string> run_query(const Bytes& payload, const std::vector<std::size_t>& cuts, SessionState* session) {
  SessionState local;
  MessageReader reader;
  QueryStream s(reader, session ? *session : local);
  return drive(s, reader, payload, cuts, true);
}

}  // namespace tds_test
