#pragma once
// The browser's redirect to the loopback receiver, as bytes: which members its
// query carries, what they mean for the sign-in, and the reply the browser
// gets. Pure functions; the sockets are in redirect_receiver.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::aad {

// Size of one read, and the most a request may hold before its blank line.
inline constexpr std::size_t kRedirectReadChunk = 4096;
inline constexpr std::size_t kMaxRedirectRequest = 65535;

struct RedirectQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// The members of the request line's query; of a repeated key the last counts.
RedirectQuery parse_redirect_request(std::string_view request);

struct RedirectOutcome {
  enum class Kind { Code, Failed, NotFound };
  Kind kind = Kind::NotFound;
  std::string text;  // the code, or the failure message
};

// Only a query that carries the expected state can end the sign-in: with its
// code, or with its error. Anything else, a wrong or missing state included,
// is answered with 404 and the wait goes on, so no other local process or
// web page can end the user's sign-in or word its error.
RedirectOutcome judge_redirect(const RedirectQuery& query, std::string_view expected_state);

// The whole HTTP/1.1 reply for an outcome.
std::string redirect_reply(const RedirectOutcome& outcome);

// True once `request` holds its blank line (CR LF CR LF).
bool request_complete(std::string_view request);

}  // namespace ostrafel::aad
