#include "src/aad/redirect_request.hpp"

#include "src/aad/query_text.hpp"
#include "src/util/utf.hpp"

#include <fmt/format.h>

#include <vector>

namespace ostrafel::aad {
namespace {

// Decodes the scalar at `i` of valid UTF-8 text; returns its length.
std::size_t scalar_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + n > s.size()) n = s.size() - i;
  cp = n == 1 ? c : (c & (0xFF >> (n + 1)));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

// The words of a line: runs of characters between Unicode white space.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < line.size();) {
    char32_t cp;
    const std::size_t n = scalar_at(line, i, cp);
    if (util::is_unicode_space(cp)) {
      if (start != std::string_view::npos) words.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

std::string escape_lt(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool request_complete(std::string_view request) { return request.find("\r\n\r\n") != std::string_view::npos; }

RedirectQuery parse_redirect_request(std::string_view request) {
  const std::string text = util::utf8_lossy(request);
  std::string_view line = text;
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  RedirectQuery query;
  const auto words = words_of(line);
  if (words.size() < 2) return query;
  const std::string_view target = words[1];
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view raw = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    std::optional<std::string>* slot = key == "code"                ? &query.code
                                       : key == "state"             ? &query.state
                                       : key == "error"             ? &query.error
                                       : key == "error_description" ? &query.error_description
                                                                    : nullptr;
    if (slot) *slot = url_decode(raw);
  }
  return query;
}

RedirectOutcome judge_redirect(const RedirectQuery& query, std::string_view expected_state) {
  using Kind = RedirectOutcome::Kind;
  if (!query.state || *query.state != expected_state) return {Kind::NotFound, {}};
  if (query.error) {
    if (query.error_description) {
      return {Kind::Failed, fmt::format("Entra sign-in failed: {} — {}", *query.error, *query.error_description)};
    }
    return {Kind::Failed, fmt::format("Entra sign-in failed: {}", *query.error)};
  }
  if (!query.code) return {Kind::NotFound, {}};
  return {Kind::Code, *query.code};
}

std::string redirect_reply(const RedirectOutcome& outcome) {
  std::string_view status = "200 OK";
  std::string body;
  switch (outcome.kind) {
    case RedirectOutcome::Kind::Code:
      body = "<html><body><h1>Signed in</h1><p>You can close this tab and return to Ostrafel.</p></body></html>";
      break;
    case RedirectOutcome::Kind::Failed:
      body = fmt::format("<html><body><h1>Sign-in failed</h1><p>{}</p></body></html>", escape_lt(outcome.text));
      break;
    case RedirectOutcome::Kind::NotFound:
      status = "404 Not Found";
      break;
  }
  return fmt::format(
      "HTTP/1.1 {}\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: {}\r\nconnection: close\r\n\r\n{}",
      status, body.size(), body);
}

}  // namespace ostrafel::aad
