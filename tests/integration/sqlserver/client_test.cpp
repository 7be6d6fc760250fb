// The TDS session between requests: unread responses are dropped before the
// next request, packet ids advance per request and wrap, and a request that
// was given up while it was being written closes the session.

#include "fixture.hpp"

#include "tds/client/prelogin.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <gmock/gmock.h>

using namespace std::chrono_literals;

namespace sqlserver_test {
namespace {

using namespace asio::experimental::awaitable_operators;

// The first column of every row of every set, as integers.
std::vector<std::int64_t> first_cells(const std::vector<tds::QueryItem>& items) {
  std::vector<std::int64_t> out;
  for (const auto& item : items) {
    if (const auto* row = std::get_if<tds::QueryRow>(&item)) {
      // A missing outer or inner value becomes -1, so the row still counts in the result; a real
      // -1 in the data would look the same.
      auto v = tds::value_as_i32(row->data.at(0));
      out.push_back(v && *v ? **v : -1);
    }
  }
  return out;
}

// Reads the first item of a response and lets the rest lie.
asio::awaitable<std::expected<std::size_t, tds::TdsError>> read_one_item(tds::TdsClient& client, std::string sql) {
  auto response = co_await client.send_batch_query(sql);
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto item = co_await response->next();
  if (!item) co_return std::unexpected(std::move(item.error()));
  // The response goes out of scope here with its remaining items unread, while the client lives on
  // in the caller and has to deal with them at its next request.
  co_return (*item)->index();
}

// Reads a trickling response until `limit` runs out.
asio::awaitable<std::expected<std::vector<tds::QueryItem>, tds::TdsError>> read_for(tds::TdsClient& client,
                                                                                  std::string sql,
                                                                                  std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto reading = query_items(client, std::move(sql));
  auto expiry = timer.async_wait(asio::use_awaitable);
  // The operator runs both and cancels the one that has not finished, so when the timer wins the
  // read is cancelled in the middle of the response. Index 0 is the read, index 1 the timer.
  auto first = co_await (std::move(reading) || std::move(expiry));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  // Running out of time is reported as a success with no items, so a caller's check for an error
  // fails only on a real TdsError.
  co_return std::vector<tds::QueryItem>{};
}

TEST(SqlServerSession, UnreadResponsesAreDroppedBeforeTheNextRequest) {
  json rows = json::array();
  // Each pushed value is an array of one cell, so the rows are [0] to [299].
  for (int i = 0; i < 300; ++i) rows.push_back({i});
  json sc = kAcceptSa;
  sc["replies"] = {{{"sql", "SELECT n FROM slow"},
                    {"tokens", {{{"t", "colmetadata"}, {"columns", {{{"name", "n"}, {"type", "int"}}}}},
                                {{"t", "rows"}, {"values", rows}},
                                {{"t", "done"}, {"count", 300}}}},
                    {"delivery", {{"packet_payload", 32}, {"write_sizes", 128}, {"pause_ms", 5}}}}};
  standin().scenario(sc);
  auto client = run(tds_open(tds_config()));
  ASSERT_TRUE(client) << tds::tds_error_display(client.error());
  tds::TdsClient& c = **client;

  // A response read only to its first item.
  auto first = run(read_one_item(c, "SELECT 1 AS a; SELECT 2 AS b"));
  ASSERT_TRUE(first) << tds::tds_error_display(first.error());
  auto next = run(query_items(c, "SELECT 3 AS c"));
  ASSERT_TRUE(next) << tds::tds_error_display(next.error());
  // A row left over from the first response would show up here as a 1 or a 2 beside the 3.
  EXPECT_EQ(first_cells(*next), std::vector<std::int64_t>{3});

  // A response whose reading was given up while it was arriving: the read
  // took nothing off the socket, so the session goes on.
  auto cut = run(read_for(c, "SELECT n FROM slow", 100ms));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(c.usable());
  auto after = run(query_items(c, "SELECT 4 AS d"));
  ASSERT_TRUE(after) << tds::tds_error_display(after.error());
  EXPECT_EQ(first_cells(*after), std::vector<std::int64_t>{4});
  expect_no_violations();
}

// Hands the outcome of the send, error or response, straight to all_items. The statement is taken
// by value so that it lives in the coroutine's frame while the request is being sent.
asio::awaitable<std::expected<std::vector<tds::QueryItem>, tds::TdsError>> rpc_items(tds::TdsClient& client,
                                                                                   std::string statement) {
  co_return co_await all_items(co_await client.send_rpc_query(statement));
}

TEST(SqlServerSession, TheSpExecuteSqlRequestStaysAvailable) {
  standin().scenario(kAcceptSa);
  auto client = run(tds_open(tds_config()));
  ASSERT_TRUE(client) << tds::tds_error_display(client.error());
  auto items = run(rpc_items(**client, "SELECT 5 AS five"));
  ASSERT_TRUE(items) << tds::tds_error_display(items.error());
  EXPECT_EQ(first_cells(*items), std::vector<std::int64_t>{5});
  // A procedure call's response ends with a DONEPROC token, where a plain batch ends with DONE.
  EXPECT_TRUE(std::holds_alternative<tds::QueryDoneProc>(items->back()));
  const json request = standin().log()["connections"].at(0)["requests"].at(0);
  EXPECT_EQ(request["kind"], "rpc");
  EXPECT_EQ(request["proc_id"], 10);
  ASSERT_EQ(request["params"].size(), 2u);
  EXPECT_EQ(request["params"][0]["name"], "stmt");
  EXPECT_EQ(request["params"][1]["name"], "params");
  EXPECT_EQ(request["params"][1]["value"], "");
  expect_no_violations();
}

TEST(SqlServerSession, PacketIdsAdvancePerRequestAndWrap) {
  standin().scenario(kAcceptSa);
  auto client = run(tds_open(tds_config()));
  ASSERT_TRUE(client) << tds::tds_error_display(client.error());
  // PRELOGIN takes id 0 and LOGIN7 id 1, so request i, sent as one packet, gets (i + 2) mod 256:
  // request 253 has 255, request 254 has 0 and request 255 has 1. That leaves 2 as the next id.
  // 256 requests are enough to go past the wrap.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(run(query_items(**client, "SELECT 1 AS a")));
  const json log = standin().log()["connections"].at(0);
  EXPECT_EQ(log["prelogin"]["packet_ids"], json({0}));
  EXPECT_EQ(log["login"]["packet_ids"], json({1}));
  const json& requests = log["requests"];
  ASSERT_EQ(requests.size(), 256u);
  EXPECT_EQ(requests[0]["packet_ids"], json({2}));
  EXPECT_EQ(requests[253]["packet_ids"], json({255}));
  EXPECT_EQ(requests[254]["packet_ids"], json({0}));
  EXPECT_EQ((*client)->next_packet_id(), 2);
  expect_no_violations();
}

// A server that logs in without TLS and then stops reading, so that a large
// request cannot be written out.
class DeafServer {
 public:
  // Port 0 lets the system pick a free port, which port() then reports. The acceptor listens from
  // here on, so a client can connect before serve() accepts.
  DeafServer() : acceptor_(runtime().io(), {asio::ip::make_address("127.0.0.1"), 0}) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Logs in without TLS; or, with `wrong_handshake`, answers the ClientHello
  // with a packet that is no PRELOGIN packet.
  asio::awaitable<void> serve(bool wrong_handshake = false) {
    // The socket is kept in the member and stays open after serve() returns. The client's later
    // writes therefore fill the buffers and stall instead of failing on a closed peer.
    socket_.emplace(co_await acceptor_.async_accept(asio::use_awaitable));
    co_await read_message();  // PRELOGIN
    tds::PreloginMessage answer = tds::new_prelogin_message();
    // On makes the client go on to a TLS handshake; NotSupported lets LOGIN7 follow in plain text,
    // which read_message() can frame.
    answer.encryption = wrong_handshake ? tds::EncryptionLevel::On : tds::EncryptionLevel::NotSupported;
    std::vector<std::uint8_t> payload;
    tds::encode_prelogin(answer, payload);
    co_await write_message(payload);
    if (wrong_handshake) {
      co_await read_message();  // the ClientHello
      // write_message() labels the packet 0x04 whatever it carries, and that type is what the
      // client must refuse.
      co_await write_message(std::vector<std::uint8_t>(40, 0x16));
      co_return;
    }
    co_await read_message();  // LOGIN7
    std::vector<std::uint8_t> login = {0xAD, 0, 0, 1, 0x74, 0x00, 0x00, 0x04, 0, 16, 0, 0, 0};
    // The token's length leaves out its type byte and the two length bytes: 13 - 3 = 10. It has to
    // be set before the DONE token is appended, or it would count those bytes too.
    login[1] = static_cast<std::uint8_t>(login.size() - 3);
    const std::vector<std::uint8_t> done = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    login.insert(login.end(), done.begin(), done.end());
    co_await write_message(login);
  }
  // Reads what the client left and then the end of the stream.
  asio::awaitable<bool> drained_to_end() {
    std::vector<std::uint8_t> buf(1 << 20);
    std::error_code ec;
    for (;;) {
      co_await socket_->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      // Only an orderly end of stream counts as true; a reset or another error gives false.
      if (ec) co_return ec == asio::error::eof;
    }
  }

 private:
  asio::awaitable<void> read_message() {
    for (;;) {
      std::uint8_t header[8];
      co_await asio::async_read(*socket_, asio::buffer(header), asio::use_awaitable);
      // The length in the header is big-endian and includes the 8 header bytes, so 0x02 0x00 is
      // 512 and leaves a body of 504.
      std::vector<std::uint8_t> body((header[2] << 8 | header[3]) - 8);
      co_await asio::async_read(*socket_, asio::buffer(body), asio::use_awaitable);
      // The lowest status bit marks the last packet of a message; without it the loop reads on.
      if (header[1] & 1) co_return;
    }
  }
  asio::awaitable<void> write_message(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> packet = {0x04, 0x01, 0, 0, 0, 0, 1, 0};
    // The whole message goes out as one packet with the last-packet bit set, so payload and header
    // together must fit 16 bits. A payload of 40 bytes gives 48, written as 0x00 0x30.
    packet[2] = static_cast<std::uint8_t>((payload.size() + 8) >> 8);
    packet[3] = static_cast<std::uint8_t>(payload.size() + 8);
    packet.insert(packet.end(), payload.begin(), payload.end());
    co_await asio::async_write(*socket_, asio::buffer(packet), asio::use_awaitable);
  }

  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::ip::tcp::socket> socket_;
};

asio::awaitable<std::expected<std::unique_ptr<tds::TdsClient>, tds::TdsError>> open_deaf(DeafServer& server,
                                                                                       bool wrong_handshake = false) {
  tds::TdsConfig config;
  config.host = "localhost";
  config.encryption = wrong_handshake ? tds::EncryptionLevel::Required : tds::EncryptionLevel::NotSupported;
  config.auth = tds::auth_sql_server("sa", "pw");
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), server.port());
  co_await socket.async_connect(at, asio::use_awaitable);
  // Neither coroutine starts until it is awaited below.
  auto serving = server.serve(wrong_handshake);
  auto login = tds::tds_connect(std::move(config), std::move(socket));
  // Both sides must run together, since each waits for the other's messages. serve() yields
  // nothing, so the combined result is the login's alone.
  auto both = co_await (std::move(serving) && std::move(login));
  co_return std::move(both);
}

// Starts a request far larger than the socket buffers and gives it up.
asio::awaitable<bool> abandon_large_request(tds::TdsClient& client) {
  // 16 << 20 is 16,777,216 characters. The string is a local of this coroutine, so it outlives the
  // send that reads it.
  const std::string sql = "SELECT '" + std::string(16 << 20, 'x') + "'";
  asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
  auto sending = client.send_batch_query(sql);
  auto expiry = timer.async_wait(asio::use_awaitable);
  auto first = co_await (std::move(sending) || std::move(expiry));
  // True means that the timer won and the send was cancelled part way.
  co_return first.index() == 1;
}

TEST(SqlServerSession, ARequestGivenUpWhileBeingWrittenClosesTheSession) {
  DeafServer server;
  auto client = run(open_deaf(server));
  ASSERT_TRUE(client) << tds::tds_error_display(client.error());
  ASSERT_TRUE(run(abandon_large_request(**client)));  // it cannot finish: the peer does not read
  // Part of a message is already on the wire, so another request could not be framed after it; a
  // cancelled read leaves no such trace, and there the session stays usable.
  EXPECT_FALSE((*client)->usable());

  auto next = run(query_items(**client, "SELECT 1"));
  ASSERT_FALSE(next);
  // The refusal arrives as an ordinary I/O error in the result, with the reason in its text.
  EXPECT_TRUE(next.error().is_io());
  EXPECT_EQ(tds::tds_error_display(next.error()),
            "An error occured during the attempt of performing I/O: the session was closed because a request was "
            "abandoned while it was being sent");
  // The socket was closed: the server reads the half message and then the end.
  EXPECT_TRUE(run(server.drained_to_end()));
}

TEST(SqlServerSession, AHandshakeAnsweredWithAnotherPacketTypeFails) {
  DeafServer server;
  auto client = run(open_deaf(server, true));
  // The refusal has to come back as an error value: an exception from the login would leave run()
  // before this check.
  ASSERT_FALSE(client);
  EXPECT_EQ(tds::tds_error_display(client.error()),
            "An error occured during the attempt of performing I/O: a TabularResult packet arrived during the TLS "
            "handshake");
}

}  // namespace
}  // namespace sqlserver_test
