// test_connection_params: tries the settings of the connection dialog by
// opening one connection of the profile's kind and closing it again at once.
// Nothing is saved or registered.

#include "src/aad/access_token.hpp"
#include "src/aad/forget_tokens.hpp"
#include "src/aad/profile_ids.hpp"
#include "src/aad/token_cache.hpp"
#include "src/app/commands.hpp"
#include "src/db/connect_db.hpp"
#include "src/platform/credential_store.hpp"
#include "src/store/connection_store.hpp"
#include "src/store/record_json.hpp"
#include "src/util/utf.hpp"
#include "src/util/uuid.hpp"

#include <openssl/crypto.h>

#include <utility>

namespace ostrafel::app {
namespace {

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }
bool is_blank(std::string_view text) { return util::trim_unicode(text).empty(); }

// The checks of a save, in its order; a test never demands a password.
std::optional<std::string> check_request(const store::SaveConnectionRequest& req) {
  if (is_blank(req.name)) return "connection name is required";
  if (req.kind == store::DbKind::Sqlite) {
    if (!req.file_path || is_blank(*req.file_path)) return "database file path is required";
  } else if (is_blank(req.host)) {
    return "host is required";
  }
  return std::nullopt;
}

// The throw-away profile of the test.
store::ConnectionInfo test_profile(const store::SaveConnectionRequest& req) {
  store::ConnectionInfo p;
  p.id = req.id && !is_blank(*req.id) ? *req.id : "ephemeral-" + util::new_uuid_v4();
  p.name = trimmed(req.name);
  p.kind = req.kind;
  p.host = trimmed(req.host);
  p.port = req.port ? *req.port : store::default_port_for_kind(req.kind);
  p.database = trimmed(req.database);
  p.username = trimmed(req.username);
  p.encrypt = req.encrypt;
  p.auth_method = req.auth_method;
  p.tenant_id = aad::effective_tenant(req.tenant_id);
  p.client_id = aad::effective_client_id(req.client_id);
  if (req.file_path && !is_blank(*req.file_path)) p.file_path = trimmed(*req.file_path);
  return p;
}

}  // namespace

OSTRAFEL_COMMAND(test_connection_params) {
  auto raw = args.value("req");
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  auto req = store::deserialize_save_connection_request(raw->get());
  if (!req) co_return std::unexpected(args.invalid_args("req", req.error()));
  if (auto refused = check_request(*req)) co_return std::unexpected(std::move(*refused));

  // The typed password wins; else the one stored for the request's id. A
  // missing entry (or one that cannot be read) means the empty password; a
  // locked or unreachable store is the test's answer, since the server would
  // only refuse the empty password in its place.
  db::Credential credential;
  if (!req->password.empty()) {
    credential.password = req->password;
  } else if (req->id) {
    auto read = [account = platform::password_account(*req->id)] {
      return platform::keychain_read(platform::kCredentialService, account);
    };
    auto stored = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(read));
    if (stored) {
      credential.password = *stored;
      OPENSSL_cleanse(stored->data(), stored->size());
    } else if (stored.error().kind == platform::KeychainReadError::Kind::Locked ||
               stored.error().kind == platform::KeychainReadError::Kind::Unreachable) {
      co_return std::unexpected(std::move(stored.error().message));
    }
  }
  OPENSSL_cleanse(req->password.data(), req->password.size());

  store::ConnectionInfo profile = test_profile(*req);
  const std::string test_id = profile.id;
  const bool entra =
      profile.kind == store::DbKind::SqlServer && profile.auth_method == store::AuthMethod::AadInteractive;
  std::expected<void, std::string> outcome;
  aad::EntraSettings settings = ctx.state.entra ? *ctx.state.entra : aad::EntraSettings{};
  settings.blocking = &ctx.runtime.blocking_pool();
  if (entra) {
    // Made before the co_await: g++ 12 mishandles class temporaries inside one.
    auto signing_in = aad::entra_access_token(profile, settings);
    auto token = co_await std::move(signing_in);
    if (token) {
      credential.access_token = std::move(*token);
      OPENSSL_cleanse(token->data(), token->size());
    } else {
      outcome = std::unexpected(std::move(token.error()));
    }
  }
  if (outcome) {
    const db::DbContext dbctx{ctx.runtime.blocking_pool(), ctx.state.registry->clock(), ctx.state.entra.get()};
    auto opened = co_await db::connect_with_credential(std::move(profile), std::move(credential), std::nullopt, dbctx);
    if (!opened) outcome = std::unexpected(std::move(opened.error()));
    // As for connect_db: a token the server refused is not offered again.
    if (!opened && entra && db::server_refused_login(outcome.error())) aad::drop_cached_token(test_id, settings);
    // The connection goes here, when `opened` does: nothing of it is kept.
  }
  // A test of a profile that was never saved leaves no tokens behind.
  if (entra && test_id.starts_with("ephemeral-")) {
    auto forget = [test_id, &settings] { aad::forget_tokens(test_id, settings); };
    co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(forget));
  }
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  // The connection goes here, when `opened` does: nothing of it is kept.
  co_return util::JsonText::null();
}

}  // namespace ostrafel::app
