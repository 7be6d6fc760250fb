// The token stream over whole responses: the documentation's examples, every
// split of every fixture, the end of a message inside a token, and the
// connection state that tokens change.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace tds_test {
namespace {

// The SQL batch response of the protocol documentation (one varchar(3)
// column "bar", one row 'foo', DONE with a count of 1), packet header dropped.
const Bytes k_doc_sql_batch_response = hex(
    "81 01 00 00 00 00 00 20 00 A7 03 00 09 04 D0 00 34 03 62 00 61 00 72 00 "
    "D1 03 00 66 6F 6F FD 10 00 C1 00 01 00 00 00 00 00 00 00");

// The LOGINACK body is built first because its two-byte length goes in front of it: 1 + 4 + 41 + 4
// = 50 bytes here, the 41 being a count byte and twenty two-byte characters. In the packet size
// change the new value comes before the old one, so "8000" then "4096" reads as a change from 4096
// to 8000.
Bytes login_response() {
  B loginack_body;
  // The two versions use opposite byte orders: 74 00 00 04 is expected back as 0x74000004, high
  // byte first, while 10 00 10 7D comes back as 0x7d100010, low byte first.
  loginack_body.u8(1).raw(hex("74 00 00 04")).b_varchar("Microsoft SQL Server").raw(hex("10 00 10 7D"));
  return B()
      .raw(envchange_token(B().u8(1).b_varchar("master").b_varchar("")))
      .raw(message_token(0xAB, 5701, "Changed database context to 'master'.", "SRV", "", 1, 2, 0))
      .raw(envchange_token(B().u8(7).u8(5).raw(k_latin1).u8(0)))
      .raw(B().u8(0xAD).u16(static_cast<std::uint16_t>(loginack_body.b.size())).raw(loginack_body))
      .raw(envchange_token(B().u8(4).b_varchar("8000").b_varchar("4096")))
      .raw(done_token(0xFD, 0, 0, 0));
}

// The nullable integer type (26 04) puts a length byte before each value, hence the u8(4) ahead of
// the 7 and of the 42. Status 0x0011 on the DONEINPROC is More plus Count: its row count of 1 is
// valid, and the response goes on to the return status, the output value and the closing DONEPROC.
Bytes rpc_response() {
  return B()
      .raw(colmetadata({{hex("26 04"), "n"}}))
      .u8(0xD1).u8(4).u32(7)
      .raw(done_token(0xFF, 0x0011, 0xC1, 1))
      .u8(0x79).u32(0)
      .u8(0xAC).u16(1).b_varchar("@out").u8(1).u32(0).u16(1).raw(hex("26 04")).u8(4).u32(42)
      .raw(done_token(0xFE, 0, 0xE0, 0));
}

struct DocCase {
  const char* name;
  Bytes payload;
  // The rendered form of each token in arrival order; the comparison is on the whole list, so an
  // extra, missing or reordered token fails the case.
  std::vector<std::string> tokens;
};

TEST(TokenStream, DocumentationResponsesDecode) {
  const std::vector<DocCase> cases = {
      {"sql batch response",
       k_doc_sql_batch_response,
       {"ColMetaData[bar:1:32 ]", "Row[String(\"foo\") ]",
        "Done Done with status DoneStatus(0b10000, Count) (1 row left)"}},
      {"login response",
       login_response(),
       {"EnvChange Database change from '' to 'master'",
        "Info 'Changed database context to 'master'.' on server SRV executing  on line 1 (code: 5701, state: 2, class: 0)",
        "EnvChange SQL collation changed to windows-1252",
        "LoginAck 1 0x74000004 Microsoft SQL Server 0x7d100010",
        "EnvChange Packet size change from '4096' to '8000'", "Done Done with status DoneStatus(0b0)"}},
      {"rpc response",
       rpc_response(),
       {"ColMetaData[n:1:1 ]", "Row[I32(7) ]",
        "DoneInProc Done with status DoneStatus(0b10001, More | Count) (1 row left)", "ReturnStatus 0",
        "ReturnValue 1 @out false I32(42)", "DoneProc Done with status DoneStatus(0b0)"}},
  };
  for (const auto& c : cases) {
    // A new session per case keeps column metadata and other state of one response from helping
    // the next one decode.
    SessionState session;
    EXPECT_EQ(run_tokens(c.payload, {}, &session), c.tokens) << c.name;
  }
  // The login runs once more on a session that outlives the loop, to show that the packet size
  // change is stored and not just rendered.
  SessionState session;
  run_tokens(login_response(), {}, &session);
  EXPECT_EQ(session.packet_size, 8000u);
}

// The unsplit run is the reference, and every other delivery of the same bytes must give an equal
// list. The last fixture, an ERROR followed by a DONE, also puts the error item that closes such a
// response through each split.
TEST(TokenStream, EverySplitGivesTheSameItems) {
  const std::vector<Bytes> fixtures = {k_doc_sql_batch_response, login_response(), rpc_response(), all_types_response(),
                                       B().raw(message_token(0xAA, 208, "bad")).raw(done_token(0xFD, 2, 0, 0))};
  for (const auto& f : fixtures) {
    const auto whole = run_tokens(f);
    // Guards the comparisons below, which would hold trivially if both runs produced nothing.
    ASSERT_FALSE(whole.empty());
    // Each cut is the byte offset where the second packet starts. It runs from 1 to size - 1 so
    // that neither packet is empty; the 43-byte batch response gives 42 runs.
    for (std::size_t cut = 1; cut < f.size(); ++cut) {
      ASSERT_EQ(run_tokens(f, {cut}), whole) << "cut at " << cut;
    }
    // One byte per packet: every field straddles packets.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < f.size(); ++i) every.push_back(i);
    EXPECT_EQ(run_tokens(f, every), whole);
    // The query layer sits on the same tokens but reports them as result-set items, so it gets its
    // own comparison under the hardest split.
    EXPECT_EQ(run_query(f, every), run_query(f));
  }
}

// Each proper prefix of the response is sent as a complete message. The stream must then either
// fail or stop early at a token boundary; it may not report that it is still waiting.
TEST(TokenStream, EndOfMessageInsideATokenFails) {
  const Bytes full = all_types_response();
  const auto whole = run_tokens(full);
  for (std::size_t len = 1; len < full.size(); ++len) {
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
    auto got = run_tokens(cut);
    ASSERT_FALSE(got.empty()) << len;
    // Either the cut fell between tokens (a clean, shorter response) or the
    // stream fails instead of waiting for bytes that will never come.
    if (got.back().rfind("error: ", 0) == 0) {
      EXPECT_EQ(got.back(), "error: An error occured during the attempt of performing I/O: No more packets in the wire")
          << len;
    } else {
      EXPECT_NE(got.back(), "pending");
      // A cut between tokens gives no error of its own, so the lost tail must show as fewer items
      // than the full response has.
      EXPECT_LT(got.size(), whole.size());
    }
  }
  // Without EndOfMessage the same cut waits for the next packet.
  Bytes half(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2));
  // The last argument withholds the end-of-message mark. That mark alone decides whether missing
  // bytes mean "wait" or "fail".
  EXPECT_EQ(run_tokens(half, {}, nullptr, false).back(), "pending");
}

TEST(TokenStream, PacketEndingOnATokenBoundaryDoesNotEndTheStream) {
  Bytes two = B().raw(done_token(0xFF, 0, 0, 0)).raw(done_token(0xFD, 0, 0, 0));
  EXPECT_EQ(run_tokens(two, {12}).size(), 2u);
}

// An ERROR token does not stop decoding. The four tokens are all delivered, and then the first
// server error, 208, is reported as a fifth and last item; the later 102 does not replace it.
TEST(TokenStream, ServerErrorsEndTheResponse) {
  Bytes r = B()
                .raw(message_token(0xAA, 208, "Invalid object name 'x'.", "S", "", 1, 1, 16))
                .raw(done_token(0xFD, 2, 0, 0))
                .raw(message_token(0xAA, 102, "second"))
                .raw(done_token(0xFD, 2, 0, 0));
  auto got = run_tokens(r);
  // An assertion that stops the test, because the next check indexes item 4.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[4],
            "error: Token error: 'Invalid object name 'x'.' on server S executing  on line 1 (code: 208, state: 1, "
            "class: 16)");
  // INFO only: no error at the end.
  EXPECT_EQ(run_tokens(B().raw(message_token(0xAB, 1, "hi")).raw(done_token(0xFD, 0, 0, 0))).size(), 2u);
}

// Each payload must end in one exact error text, and a failed token must leave the session's
// packet size alone. The texts matter because they separate causes: a token body shorter than its
// fields reports a buffer that could not be filled, whereas a message that ends inside a token
// reports that no packets are left.
TEST(TokenStream, MalformedTokensFail) {
  struct Case {
    Bytes payload;
    const char* error;
  };
  // Some values sit just past a limit. 4294967296 is 2^32 and does not fit the integer type, while
  // 65536 parses and is then refused by the 512-32767 range. DONE status 0x0008 and 0x0200 are
  // bits outside the accepted set 0x01B7. The UTF-16 case sends the bytes 3D D8, which is 0xD83D,
  // a high surrogate with no low one after it. "E3 00 00" declares an empty body, so even the
  // change type cannot be read.
  const std::vector<Case> cases = {
      {hex("7A"), "Protocol error: invalid token type 7a"},
      {hex("05"), "Protocol error: invalid token type 5"},
      {hex("A5 00 00"), "Protocol error: Token ColInfo unimplemented!"},
      {hex("D1 01 00 00 00"), "Protocol error: row: no column metadata was received"},
      {done_token(0xFD, 0x0008, 0, 0), "Protocol error: done(variant): invalid status"},
      {done_token(0xFD, 0x0200, 0, 0), "Protocol error: done(variant): invalid status"},
      {hex("AD 06 00 01 04 00 00 74"), "Protocol error: Login ACK: Invalid TDS version"},
      {hex("AC 01 00 00 00"), "Protocol error: ReturnValue: invalid status"},
      {hex("AE 02 10 00 00 00"), "Protocol error: invalid Feature_Ext_Ack token"},
      {hex("AE 05"), "Protocol error: not implemented: unsupported feature 5"},
      {envchange_token(hex("0E")), "Protocol error: invalid envchange type e"},
      {envchange_token(hex("15")), "Protocol error: invalid envchange type 15"},
      {envchange_token(hex("08 04 01 02 03 04")), "Protocol error: envchange: transaction descriptor of 4 bytes"},
      {envchange_token(hex("14 00 00 00 99 05 09")),
       "An error occured during the attempt of performing I/O: failed to fill whole buffer"},
      {hex("E3 00 00"), "An error occured during the attempt of performing I/O: failed to fill whole buffer"},
      {envchange_token(B().u8(4).b_varchar("-1").b_varchar("4096")),
       "Error parsing an integer: invalid digit found in string"},
      {envchange_token(B().u8(4).b_varchar("4294967296").b_varchar("4096")),
       "Error parsing an integer: number too large to fit in target type"},
      {envchange_token(B().u8(4).b_varchar("").b_varchar("4096")),
       "Error parsing an integer: cannot parse integer from empty string"},
      // Packet sizes a sender cannot work with are refused.
      {envchange_token(B().u8(4).b_varchar("8").b_varchar("4096")), "Protocol error: packet size 8 is outside 512-32767"},
      {envchange_token(B().u8(4).b_varchar("65536").b_varchar("4096")),
       "Protocol error: packet size 65536 is outside 512-32767"},
      {B().u8(0xAB).u16(0).u32(1).u8(0).u8(0).u16(1).raw(hex("3D D8")),
       "An error occured during the attempt of performing I/O: Invalid UTF-16 data."},
      {colmetadata({{hex("27 10"), "c"}}), "Protocol error: invalid or unsupported column type: 39"},
      {colmetadata({{hex("38"), "c", 0x0200}}), "Protocol error: column metadata: invalid flags"},
      {colmetadata({{hex("38"), "c", 0x1001}}), "Protocol error: column metadata: invalid flags"},
  };
  for (const auto& c : cases) {
    SessionState session;
    auto got = run_tokens(c.payload, {}, &session);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), std::string("error: ") + c.error) << render(ReceivedToken{TokenReturnStatus{}});
    // Holds for the refused sizes too: 8 and 65536 are checked before the session is changed, so
    // it still has 4096.
    EXPECT_EQ(session.packet_size, 4096u);
  }
}

// One token per case, covering forms that the full responses above leave out, such as empty lists,
// NULL output values and the rarer environment changes.
TEST(TokenStream, TokenBodies) {
  struct Case {
    Bytes payload;
    std::string token;
  };
  // ORDER carries a byte length, so 6 stands for three two-byte column numbers. FEATUREEXTACK is a
  // list closed by FF and renders as its entry count: 0 for a bare FF. A return value status of 2
  // renders as true where status 1 gives false, and its zero length byte is a NULL that keeps the
  // integer kind. A collation change with an empty new value has no name to show.
  const std::vector<Case> cases = {
      {hex("FD 10 00 C1 00 05 00 00 00 00 00 00 00"), "Done Done with status DoneStatus(0b10000, Count) (5 rows left)"},
      {done_token(0xFD, 0x01B7, 0, 0),
       "Done Done with status DoneStatus(0b110110111, More | Error | Inexact | Count | Attention | RpcInBatch | "
       "SrvError)"},
      {hex("A9 06 00 01 00 02 00 03 00"), "Order 1,2,3"},
      {hex("A9 00 00"), "Order "},
      {hex("AE FF"), "FeatureExtAck 0"},
      {hex("AE 02 00 00 00 00 FF"), "FeatureExtAck 1"},
      {hex("ED 03 00 61 62 63"), "Sspi 3"},
      {B().u8(0xAC).u16(1).b_varchar("f").u8(2).u32(0).u16(1).raw(hex("26 04")).u8(0), "ReturnValue 1 f true I32(NULL)"},
      {envchange_token(B().u8(2).b_varchar("us_english").b_varchar("")), "EnvChange Ignored env change: `Language`"},
      {envchange_token(B().u8(13).b_varchar("mirror")), "EnvChange Fallback mirror server: `mirror`"},
      {envchange_token(B().u8(20).u16(13).u8(0).u16(1433).u16(9).utf16("sqlhost01").u16(0)),
       "EnvChange Server requested routing to a new address: sqlhost01:1433"},
      {envchange_token(B().u8(7).u8(0).u8(5).raw(k_latin1)), "EnvChange SQL collation change"},
      // An ERROR whose length field disagrees with its fields is read by its fields.
      {B().u8(0xAA).u16(3).u32(208).u8(1).u8(16).us_varchar("m").b_varchar("S").b_varchar("").u32(1).raw(
           done_token(0xFD, 0, 0, 0)),
       "Error 'm' on server S executing  on line 1 (code: 208, state: 1, class: 16)"},
  };
  for (const auto& c : cases) {
    auto got = run_tokens(c.payload);
    ASSERT_FALSE(got.empty());
    // Just the leading item is compared, since the ERROR case goes on with a DONE and the closing
    // error item.
    EXPECT_EQ(got.front(), c.token);
  }
}

// Changes are applied to the session that the caller passes in, so they carry over from one run to
// the next. The order of the runs is therefore part of the test.
TEST(TokenStream, EnvChangesUpdateTheSession) {
  SessionState session;
  const Bytes begin = envchange_token(hex("08 08 01 02 03 04 05 06 07 08 00"));
  run_tokens(begin, {}, &session);
  // The descriptor is read low byte first: 01 02 ... 08 becomes 0x0807060504030201.
  EXPECT_EQ(session.transaction_descriptor, 0x0807060504030201ULL);
  // Types 9 and 0A end a transaction, by commit and by rollback. Their new value is empty and the
  // old descriptor follows it, so the session must go back to 0 and not pick up the old bytes.
  run_tokens(envchange_token(hex("09 00 08 01 02 03 04 05 06 07 08")), {}, &session);
  EXPECT_EQ(session.transaction_descriptor, 0u);
  // Opens a transaction again; without this the rollback check would pass on the 0 left by the
  // commit.
  run_tokens(begin, {}, &session);
  run_tokens(envchange_token(hex("0A 00 08 01 02 03 04 05 06 07 08")), {}, &session);
  EXPECT_EQ(session.transaction_descriptor, 0u);
  // Metadata outlives the response: a later response of rows alone decodes.
  run_tokens(B().raw(colmetadata({{hex("38"), "a"}, {hex("38"), "b"}})).raw(done_token(0xFD, 0, 0, 0)), {}, &session);
  // The row holds no type information, and its fixed four-byte integers have no length bytes, so
  // it can be decoded only with the two columns kept in the session.
  EXPECT_EQ(run_tokens(B().u8(0xD1).u32(1).u32(2), {}, &session), std::vector<std::string>{"Row[I32(1) I32(2) ]"});
}

// Each COLMETADATA opens a new result set, numbered from 0, and rows carry the number of the
// latest one; the empty column list still takes number 1. The environment change and the return
// status give no item. The ERROR arrives before the DONEPROC but is held back, so it is expected
// after it. In the D2 row, bit 0 of the bitmap byte marks column b as NULL.
TEST(QueryStream, ItemsOfTwoResultSets) {
  Bytes r = B()
                .raw(colmetadata({{hex("38"), "a"}}))
                .u8(0xD1).u32(1)
                .raw(envchange_token(B().u8(1).b_varchar("db").b_varchar("master")))
                .u8(0x79).u32(0)
                .raw(done_token(0xFF, 0x11, 0xC1, 1))
                .raw(colmetadata({}))
                .raw(colmetadata({{hex("26 02"), "b"}}))
                .u8(0xD2).u8(1)
                .raw(message_token(0xAB, 1, "note"))
                .raw(message_token(0xAA, 50000, "late"))
                .raw(done_token(0xFE, 0x10, 0xE0, 1));
  EXPECT_EQ(run_query(r), (std::vector<std::string>{
                              "Metadata#0 [a:4 ]", "Row#0 [I32(1) ]", "Done 0x11 193 1", "Metadata#1 []",
                              "Metadata#2 [b:3 ]", "Row#2 [I16(NULL) ]",
                              "Info 'note' on server srv executing  on line 1 (code: 1, state: 1, class: 16)",
                              "DoneProc 0x10 224 1",
                              "error: Token error: 'late' on server srv executing  on line 1 (code: 50000, state: 1, "
                              "class: 16)"}));
  // A row before any metadata of this response.
  SessionState session;
  // Leaves column metadata in the session, so the token layer could decode the row. The query
  // layer must still refuse it, because the row would belong to no result set of its own response.
  run_tokens(colmetadata({{hex("38"), "a"}}), {}, &session);
  EXPECT_EQ(run_query(B().u8(0xD1).u32(1), {}, &session).back(),
            "error: Protocol error: row: no result set metadata in this response");
}

// A peek on an empty reader reports pending and does no harm: once bytes are fed, the same stream
// goes on. After a ready peek, next() must return that item, not the one after it.
TEST(QueryStream, PeekKeepsTheLeadingItem) {
  SessionState session;
  MessageReader reader;
  QueryStream q(reader, session);
  EXPECT_TRUE(q.peek().pending());
  Bytes err = B().raw(message_token(0xAA, 208, "x")).raw(done_token(0xFD, 2, 0, 0));
  Bytes done = done_token(0xFD, 0, 0, 0);
  reader.feed(done, true);
  ASSERT_TRUE(q.peek().is_ready());
  auto first = q.next();
  ASSERT_TRUE(first.is_ready());
  // The DONE comes out as alternative 3 of the item variant, so a reordering of the alternatives
  // breaks this check.
  EXPECT_EQ(first.value().index(), 3u);
  EXPECT_TRUE(q.next().ended());

  // A response that fails at once: the peek reports it and next() yields it.
  SessionState s2;
  MessageReader r2;
  QueryStream q2(r2, s2);
  r2.feed(hex("7A"), true);
  auto p = q2.peek();
  ASSERT_TRUE(p.failed());
  EXPECT_EQ(tds_error_display(p.error()), "Protocol error: invalid token type 7a");
  // The failure is yielded once, even though the peek has already shown it; the call after that
  // reports the end and does not repeat the error.
  EXPECT_TRUE(q2.next().failed());
  EXPECT_TRUE(q2.next().ended());
  (void)err;
}

// Values and columns are matched by position up to the shorter list: three values on two columns
// give 2 cells, one value on two columns gives 1. Neither mismatch may read past an end.
TEST(QueryStream, RowCellsPairsTheShorterList) {
  auto cols = std::make_shared<const std::vector<Column>>(std::vector<Column>{{"a", ColumnType::Int4}, {"b", ColumnType::Int4}});
  QueryRow three{{ColumnData::of<ColumnKind::I32>(1), ColumnData::of<ColumnKind::I32>(2), ColumnData::of<ColumnKind::I32>(3)}, cols, 0};
  QueryRow one{{ColumnData::of<ColumnKind::I32>(1)}, cols, 0};
  EXPECT_EQ(row_cells(three).size(), 2u);
  EXPECT_EQ(row_cells(one).size(), 1u);
}

}  // namespace
}  // namespace tds_test

namespace tds_test {
namespace {

// A large value arriving in small packets is taken into the value as it
// comes: while the stream waits, almost nothing stays buffered for a second
// read, so decoding time grows with the value, not with its square.
TEST(TokenStream, LargeValuesAreGatheredOnceAcrossPackets) {
  Bytes text;
  // Each letter is followed by a zero byte, which makes it a UTF-16 character: 200,000 characters
  // in 400,000 bytes.
  for (int i = 0; i < 200'000; ++i) text.insert(text.end(), {static_cast<std::uint8_t>('a' + i % 26), 0});
  // The small binary column after the large text shows that the row goes on at the right byte once
  // the large value is complete.
  Bytes r = B()
                .raw(colmetadata({{B().raw(hex("E7 FF FF")).raw(k_latin1), "big"}, {hex("A5 40 1F"), "small"}}))
                .u8(0xD1).raw(plp(text, {100'000, 300'000}, true)).u16(3).raw(hex("01 02 03"))
                .raw(done_token(0xFD, 0x10, 0xC1, 1));
  SessionState session;
  MessageReader reader;
  QueryStream q(reader, session);
  std::size_t at = 0, pendings = 0, max_left = 0;
  std::optional<QueryRow> row;
  for (;;) {
    auto item = q.next();
    if (item.pending()) {
      ++pendings;
      // Measured before the next packet is fed, so it is what the stream chose to leave in the
      // reader while waiting.
      max_left = std::max(max_left, reader.available());
      // 97 is odd, so packet ends also fall between the two bytes of a character. The minimum
      // shortens the last packet, and the feed that reaches the end of the response sets the end
      // mark.
      std::size_t n = std::min<std::size_t>(97, r.size() - at);
      reader.feed(std::span<const std::uint8_t>(r.data() + at, n), at + n == r.size());
      at += n;
      continue;
    }
    // Leaves the loop on the end and on an error alike; an error ahead of the row is caught below
    // because the row is then still unset.
    if (!item.is_ready()) break;
    if (auto* got = std::get_if<QueryRow>(&item.value())) row = std::move(*got);
  }
  ASSERT_TRUE(row);
  EXPECT_EQ(row->data[0].get<ColumnKind::String>()->size(), 200'000u);
  EXPECT_EQ(row->data[1].get<ColumnKind::Binary>()->size(), 3u);
  // 400,000 bytes at 97 per packet need over 4,100 packets, so this proves that the value really
  // arrived in pieces.
  EXPECT_GT(pendings, 4000u);
  // Allows for a field cut by a packet end, but not for one whole 97-byte packet kept back.
  EXPECT_LT(max_left, 16u);
}

}  // namespace
}  // namespace tds_test

namespace tds_test {
namespace {

TEST(TokenStream, EndOfTransportFailsTheNextRead) {
  // One input stops between tokens and the other after two bytes of a DONE. Neither feed sets the
  // end mark, so in both cases the stream is waiting when the transport closes.
  for (const Bytes& sent : {Bytes(done_token(0xFD, 0, 0, 0)), Bytes{0xFD, 0x10}}) {
    SessionState session;
    MessageReader reader;
    TokenStream ts(reader, session);
    reader.feed(sent, false);
    auto first = ts.next();
    if (first.is_ready()) first = ts.next();  // the whole DONE arrived; now between tokens
    ASSERT_TRUE(first.pending());
    // Turns the wait into an input/output failure, in contrast to an end-of-message mark, after
    // which a stop between tokens is a normal end.
    reader.end_of_transport();
    auto r = ts.next();
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(tds_error_display(r.error()), "An error occured during the attempt of performing I/O: No more packets in the wire");
    EXPECT_TRUE(r.error().is_io());
    EXPECT_TRUE(ts.next().ended());
  }
}

}  // namespace
}  // namespace tds_test
