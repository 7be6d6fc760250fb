#include "src/aad/token_endpoint.hpp"

#include "src/aad/http_post.hpp"
#include "src/aad/profile_ids.hpp"
#include "src/aad/raw_token_response.hpp"
#include "src/util/runtime.hpp"
#include "src/util/utf.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

namespace ostrafel::aad {

std::string sql_scope(const EntraSettings& settings) {
  return fmt::format("https://{}/.default offline_access", settings.resource_host);
}

std::string token_endpoint_url(const EntraSettings& settings, std::string_view tenant) {
  return fmt::format("{}/{}/oauth2/v2.0/token", settings.authority, url_encode(tenant));
}

std::expected<TokenSet, std::string> parse_token_response(bool status_ok, std::string_view body) {
  auto raw = read_raw_token_response(body);
  if (!raw) return std::unexpected(fmt::format("unparsable token response: {}", raw.error()));
  if (raw->error) {
    if (raw->error_description) {
      return std::unexpected(fmt::format("Entra sign-in failed: {} — {}", *raw->error, *raw->error_description));
    }
    return std::unexpected(fmt::format("Entra sign-in failed: {}", *raw->error));
  }
  if (!status_ok) return std::unexpected(std::string("Entra token request failed"));
  if (!raw->access_token || raw->access_token->empty()) {
    return std::unexpected(std::string("token response had no access_token"));
  }
  TokenSet set;
  set.access_token = std::move(*raw->access_token);
  if (raw->refresh_token && !raw->refresh_token->empty()) set.refresh_token = std::move(*raw->refresh_token);
  set.expires_in = raw->expires_in.value_or(kDefaultTokenLifetime);
  return set;
}

asio::awaitable<std::expected<TokenSet, std::string>> request_token(std::string tenant, QueryPairs form,
                                                                    const EntraSettings& settings) {
  FormPost post;
  post.url = token_endpoint_url(settings, tenant);
  post.body = encode_form(form);
  post.ca_file = settings.ca_file;
  post.allow_plain_http = settings.authority.starts_with("http://");
  post.connect_timeout = settings.token_connect_timeout;
  post.total_timeout = settings.token_total_timeout;
  post.max_reply_bytes = kMaxTokenReplyBytes;

  // The transfer runs on a blocking thread; leaving this frame in any way
  // (a cancelled await included) tells it to stop.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  struct StopOnExit {
    std::shared_ptr<std::atomic<bool>> flag;
    ~StopOnExit() { flag->store(true); }
  } stop_on_exit{stop};

  auto work = [post = std::move(post), stop]() { return perform_form_post(post, *stop); };
  auto reply = co_await util::run_blocking(*settings.blocking, std::move(work));
  if (!reply) {
    if (reply.error().stage == PostStage::ReadingBody) {
      co_return std::unexpected(fmt::format("token response read failed: {}", reply.error().text));
    }
    co_return std::unexpected(fmt::format("token request failed: {}", reply.error().text));
  }
  const bool status_ok = reply->status >= 200 && reply->status <= 299;
  co_return parse_token_response(status_ok, util::utf8_lossy(reply->body));
}

asio::awaitable<std::expected<TokenSet, std::string>> refresh_grant(const store::ConnectionInfo& profile,
                                                                    std::string refresh_token,
                                                                    const EntraSettings& settings) {
  QueryPairs form = {
      {"client_id", effective_client_id(profile.client_id)},
      {"grant_type", "refresh_token"},
      {"refresh_token", std::move(refresh_token)},
      {"scope", sql_scope(settings)},
  };
  co_return co_await request_token(effective_tenant(profile.tenant_id), std::move(form), settings);
}

asio::awaitable<std::expected<TokenSet, std::string>> exchange_code(const store::ConnectionInfo& profile,
                                                                    std::string code, std::string redirect_uri,
                                                                    std::string verifier,
                                                                    const EntraSettings& settings) {
  QueryPairs form = {
      {"client_id", effective_client_id(profile.client_id)},
      {"grant_type", "authorization_code"},
      {"code", std::move(code)},
      {"redirect_uri", std::move(redirect_uri)},
      {"code_verifier", std::move(verifier)},
      {"scope", sql_scope(settings)},
  };
  co_return co_await request_token(effective_tenant(profile.tenant_id), std::move(form), settings);
}

}  // namespace ostrafel::aad
