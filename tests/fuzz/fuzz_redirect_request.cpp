// Fuzzes the sign-in receiver's request reader as the receiver drives it:
// bytes arrive in pieces until the blank line or the size bound, then the
// request line's query is read, judged against the expected state and
// answered. Every member read is UTF-8; only the expected state yields a
// code; the reply's content-length is its body's.
#include "fuzz_checks.hpp"
#include "src/aad/redirect_request.hpp"
#include "src/util/utf.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace ostrafel;

using fuzz::require;

namespace {

constexpr std::string_view kState = "8c1d4a6e-2b3f-4c5d-9e6f-7a8b9c0d1e2f";

void require_utf8(const std::optional<std::string>& member) {
  if (member) require(util::is_valid_utf8(*member));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % aad::kRedirectReadChunk;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string request;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    request.append(bytes.substr(at, piece));
    if (aad::request_complete(request) || request.size() > aad::kMaxRedirectRequest) break;
  }

  const aad::RedirectQuery query = aad::parse_redirect_request(request);
  require_utf8(query.code);
  require_utf8(query.state);
  require_utf8(query.error);
  require_utf8(query.error_description);

  const aad::RedirectOutcome outcome = aad::judge_redirect(query, kState);
  if (outcome.kind == aad::RedirectOutcome::Kind::Code) {
    require(query.state == kState && !query.error && outcome.text == *query.code);
  }
  if (outcome.kind != aad::RedirectOutcome::Kind::NotFound) require(query.state == kState);

  const std::string reply = aad::redirect_reply(outcome);
  const std::size_t head_end = reply.find("\r\n\r\n");
  require(reply.starts_with("HTTP/1.1 ") && head_end != std::string::npos);
  const std::string length = "content-length: " + std::to_string(reply.size() - head_end - 4) + "\r\n";
  require(reply.substr(0, head_end + 2).find(length) != std::string::npos);
  return 0;
}
