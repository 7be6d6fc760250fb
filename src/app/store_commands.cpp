// The store commands: saved connections and snippets, closing a connection,
// and the page's history and session texts. Each calls its store operation on
// the blocking pool and passes the store's error text on unchanged; save,
// delete and close also release what the connection id holds.
//
// The work for the blocking pool is always a named lambda: g++ 12 destroys a
// lambda written inside a co_await expression twice.

#include "src/app/commands.hpp"
#include "src/app/release_connection.hpp"
#include "src/store/connection_store.hpp"
#include "src/store/history_log.hpp"
#include "src/store/page_texts.hpp"
#include "src/store/record_json.hpp"
#include "src/store/session_tabs.hpp"
#include "src/store/snippet_store.hpp"

#include <optional>
#include <utility>

namespace ostrafel::app {
namespace {

util::JsonText text_or_null(const std::optional<std::string>& text) {
  if (!text) return util::JsonText::null();
  return util::JsonText::from(nlohmann::json(*text));
}

asio::awaitable<CommandResult> read_page_text(CommandContext& ctx, store::PageText which) {
  auto work = [which] { return store::read_page_text(which); };
  auto text = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return text_or_null(*text);
}

asio::awaitable<CommandResult> write_page_text(CommandContext& ctx, const CommandArgs& args, store::PageText which) {
  auto state = args.text("state");
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto work = [which, s = std::move(*state)] { return store::write_page_text(which, s); };
  auto written = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return util::JsonText::null();
}

}  // namespace

OSTRAFEL_COMMAND(list_connections) {
  static_cast<void>(args);
  auto work = [] { return store::load_connections(); };
  auto list = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return util::JsonText{store::serialize_connection_list(*list)};
}

OSTRAFEL_COMMAND(save_connection) {
  auto raw = args.value("req");
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  auto req = store::deserialize_save_connection_request(raw->get());
  if (!req) co_return std::unexpected(args.invalid_args("req", req.error()));
  auto work = [r = std::move(*req)] { return store::upsert_connection(r); };
  auto saved = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  // A failed save releases nothing: an open connection keeps its old settings.
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_await release_connection(ctx.state, saved->id);
  co_return util::JsonText{store::serialize_connection_info(*saved)};
}

OSTRAFEL_COMMAND(delete_connection) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_await release_connection(ctx.state, *id);
  auto work = [i = *id] { return store::remove_connection(i); };
  auto removed = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  co_return util::JsonText::null();
}

OSTRAFEL_COMMAND(close_connection) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_await release_connection(ctx.state, *id);
  co_return util::JsonText::null();
}

OSTRAFEL_COMMAND(list_snippets) {
  static_cast<void>(args);
  auto work = [] { return store::load_snippets(); };
  auto list = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return util::JsonText{store::serialize_snippet_list(*list)};
}

OSTRAFEL_COMMAND(save_snippet) {
  auto raw = args.value("req");
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  auto req = store::deserialize_save_snippet_request(raw->get());
  if (!req) co_return std::unexpected(args.invalid_args("req", req.error()));
  auto work = [r = std::move(*req)] { return store::upsert_snippet(r); };
  auto saved = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return util::JsonText{store::serialize_snippet(*saved)};
}

OSTRAFEL_COMMAND(delete_snippet) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto work = [i = *id] { return store::remove_snippet(i); };
  auto removed = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  co_return util::JsonText::null();
}

OSTRAFEL_COMMAND(read_history) {
  static_cast<void>(args);
  co_return co_await read_page_text(ctx, store::PageText::History);
}
// The page's whole log, written when the stored one could not be read: a
// stored file that is no log is kept beside it, and the answer is where.
OSTRAFEL_COMMAND(write_history) {
  auto state = args.text("state");
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto work = [s = std::move(*state)] { return store::replace_history(s); };
  auto kept = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  co_return text_or_null(*kept);
}
// Only what a run added crosses the bridge; the stored log is extended here.
OSTRAFEL_COMMAND(append_history) {
  auto list = args.text("entries");
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto fresh = store::history_entries_from_list(*list);
  if (!fresh) co_return std::unexpected(args.invalid_args("entries", fresh.error()));
  auto work = [f = std::move(*fresh)] { return store::prepend_history(f); };
  auto written = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return util::JsonText::null();
}
OSTRAFEL_COMMAND(read_session) {
  static_cast<void>(args);
  co_return co_await read_page_text(ctx, store::PageText::Session);
}
OSTRAFEL_COMMAND(write_session) { co_return co_await write_page_text(ctx, args, store::PageText::Session); }

// The whole texts of tabs too long for the session text, each under its key.
OSTRAFEL_COMMAND(read_session_tab) {
  auto key = args.text("key");
  if (!key) co_return std::unexpected(std::move(key.error()));
  auto work = [k = std::move(*key)] { return store::read_session_tab(k); };
  auto text = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return text_or_null(*text);
}
// A long text comes in parts, each a call of its own so that the page never
// sends it whole in one go: every part but the last has "more", every part
// but the first "continued". A first part drops what an earlier text that
// never got its last part had left. The text is written once, whole.
OSTRAFEL_COMMAND(write_session_tab) {
  auto key = args.text("key");
  if (!key) co_return std::unexpected(std::move(key.error()));
  auto part = args.text("text");
  if (!part) co_return std::unexpected(std::move(part.error()));
  auto continued = args.flag("continued");
  if (!continued) co_return std::unexpected(std::move(continued.error()));
  auto more = args.flag("more");
  if (!more) co_return std::unexpected(std::move(more.error()));
  auto text = ctx.state.session_tab_parts.with([&](auto& parts) -> std::optional<std::string> {
    auto pending = parts.find(*key);
    if (!*continued && pending != parts.end()) {
      parts.erase(pending);
      pending = parts.end();
    } else if (*continued && pending == parts.end()) {
      return std::nullopt;
    }
    if (pending == parts.end()) {
      if (!*more) return std::move(*part);
      parts.emplace(*key, std::move(*part));
      return std::string();
    }
    pending->second += *part;
    if (*more) return std::string();
    std::string whole = std::move(pending->second);
    parts.erase(pending);
    return whole;
  });
  if (!text) co_return std::unexpected(args.invalid_args("continued", "no earlier part of this text came"));
  if (*more) co_return util::JsonText::null();
  auto work = [k = std::move(*key), t = std::move(*text)] { return store::write_session_tab(k, t); };
  auto written = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return util::JsonText::null();
}
OSTRAFEL_COMMAND(keep_session_tabs) {
  auto raw = args.value("keys");
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  std::vector<std::string> keys;
  const nlohmann::json& list = raw->get();
  if (!list.is_array()) co_return std::unexpected(args.invalid_args("keys", "expected a list of texts"));
  for (const auto& k : list) {
    if (!k.is_string()) co_return std::unexpected(args.invalid_args("keys", "expected a list of texts"));
    keys.push_back(k.get<std::string>());
  }
  auto work = [k = std::move(keys)] { return store::keep_session_tabs(k); };
  auto kept = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  co_return util::JsonText::null();
}

}  // namespace ostrafel::app
