// The page's own catalogue queries (the routine list of completion, the
// lookups of go to definition): texts the page writes to read the catalogue,
// not the user's work. They run on a connection of the id other than the
// user's session, so they never wait behind the user's runs nor see what the
// user's session holds; they never take the news of a lost user session,
// which stays for the user's next run to tell; and a failure of their
// connection closes that connection only. Like a schema read, a server that
// stops answering is given up after the kind's connect time-out, and Stop or
// a close of the id ends one at once.

#include "src/app/command_fault.hpp"
#include "src/app/commands.hpp"
#include "src/app/side_work.hpp"
#include "src/db/run.hpp"
#include "src/util/json_text.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace ostrafel::app {
namespace {

constexpr std::string_view kCatalogueQueryStopped = "cancelled: the catalogue query was stopped";

// One run of the text, never again on a new connection: the page asks again
// when it needs to. Its connection, lent for other work, is closed by its
// pool when the run lost it; nothing else of the id is let go.
asio::awaitable<std::expected<db::RunResponse, std::string>> run_catalogue_text(
    store::ConnectionInfo profile, std::string sql, std::shared_ptr<db::ConnectionRegistry> registry,
    db::DbContext dbctx) {
  auto run = db::run_sql(std::move(profile), std::move(sql), std::move(registry), /*raw=*/false, dbctx);
  db::RunOutcome outcome = co_await std::move(run);
  if (!outcome) co_return std::unexpected(std::move(outcome.error().message));
  co_return std::move(*outcome);
}

}  // namespace

OSTRAFEL_COMMAND(catalogue_query) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto sql = args.text("sql");
  if (!sql) co_return std::unexpected(std::move(sql.error()));
  if (is_blank(*sql)) co_return std::unexpected(std::string("nothing to run"));
  auto profile = co_await find_profile(ctx, *id);
  if (!profile) co_return std::unexpected(std::move(profile.error()));

  auto run = [&] {
    // Not a run of the user's text: user_run stays false.
    const db::DbContext dbctx = opening_context(ctx, profile->kind);
    auto running = run_catalogue_text(std::move(*profile), std::move(*sql), ctx.state.registry, dbctx);
    return until_stopped(ctx.state, *id, std::move(running), kCatalogueQueryStopped);
  };
  auto outcome = co_await answering_faults("catalogue query failed", run);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  static_assert(db::ResultWriter::kFrontRoom == kReplyHead.size());
  co_return util::JsonText{std::move(outcome->results).take_response_json(outcome->error, true),
                           db::ResultWriter::kFrontRoom};
}

}  // namespace ostrafel::app
