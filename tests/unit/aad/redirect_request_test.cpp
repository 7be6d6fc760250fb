#include "src/aad/redirect_request.hpp"

#include <gtest/gtest.h>

namespace ostrafel::aad {
namespace {

constexpr std::string_view kRequestState = "0b6f4a2c-1d3e-4f5a-8b9c-0d1e2f3a4b5c";
using Kind = RedirectOutcome::Kind;

struct Case {
  std::string request;
  Kind kind;
  std::string text;
};

TEST(RedirectRequest, OnlyTheExpectedStateEndsTheWait) {
  const std::string state(kRequestState);
  const Case cases[] = {
      {"GET /?code=abc&state=" + state + " HTTP/1.1\r\nHost: x\r\n\r\n", Kind::Code, "abc"},
      {"POST /any/path?state=" + state + "&code=a+b%2Bc HTTP/1.1\r\n\r\n", Kind::Code, "a b+c"},
      {"GET /?code&state=" + state + " HTTP/1.1\n\n", Kind::Code, ""},
      {"GET /?code=x&state=wrong&state=" + state + " HTTP/1.1\r\n\r\n", Kind::Code, "x"},
      {"GET /?code=x&state=" + state + "&state=wrong HTTP/1.1\r\n\r\n", Kind::NotFound, ""},
      {"GET /?code=x HTTP/1.1\r\n\r\n", Kind::NotFound, ""},
      {"GET /?code=x&state=0B6F4A2C-1D3E-4F5A-8B9C-0D1E2F3A4B5C HTTP/1.1\r\n\r\n", Kind::NotFound, ""},
      {"GET /?error=access_denied HTTP/1.1\r\n\r\n", Kind::NotFound, ""},
      {"GET /?error=access_denied&state=other&error_description=x HTTP/1.1\r\n\r\n", Kind::NotFound, ""},
      {"GET /?error=access_denied&error_description=User+said+%3Cno%3E&code=c&state=" + state + " HTTP/1.1\r\n\r\n",
       Kind::Failed, "Entra sign-in failed: access_denied — User said <no>"},
      {"GET /?error=&state=" + state + " HTTP/1.1\r\n\r\n", Kind::Failed, "Entra sign-in failed: "},
      {"GET /?error_description=x&state=" + state + " HTTP/1.1\r\n\r\n", Kind::NotFound, ""},
      {"GET /?Code=x&%63ode=y&state=" + state + " HTTP/1.1\r\n\r\n", Kind::NotFound, ""},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", Kind::NotFound, ""},
      {"GET\r\n\r\n", Kind::NotFound, ""},
      {"", Kind::NotFound, ""},
      {"GET\xC2\xA0/?code=u&state=" + state + "\xE3\x80\x80HTTP/1.1\r\n\r\n", Kind::Code, "u"},  // Unicode spaces
      {"GET /?code=%FF\xFF&state=" + state + " HTTP/1.1\r\n\r\n", Kind::Code, "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    const auto outcome = judge_redirect(parse_redirect_request(c.request), kRequestState);
    EXPECT_EQ(outcome.kind, c.kind) << c.request;
    EXPECT_EQ(outcome.text, c.text) << c.request;
  }
}

TEST(RedirectRequest, RepliesWithTheFixedHeadersAndPage) {
  const std::string signed_in =
      "<html><body><h1>Signed in</h1><p>You can close this tab and return to Ostrafel.</p></body></html>";
  EXPECT_EQ(redirect_reply({Kind::Code, "abc"}),
            "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " +
                std::to_string(signed_in.size()) + "\r\nconnection: close\r\n\r\n" + signed_in);
  EXPECT_EQ(redirect_reply({Kind::NotFound, ""}),
            "HTTP/1.1 404 Not Found\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: 0\r\n"
            "connection: close\r\n\r\n");
  const std::string failed = redirect_reply({Kind::Failed, "Entra sign-in failed: <b>x</b> & \"y\""});
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(failed.ends_with("<h1>Sign-in failed</h1><p>Entra sign-in failed: &lt;b>x&lt;/b> & \"y\"</p></body></html>"));
}

TEST(RedirectRequest, TerminatorAnywhereCompletesTheRequest) {
  EXPECT_FALSE(request_complete("GET / HTTP/1.1\r\n"));
  EXPECT_FALSE(request_complete("GET / HTTP/1.1\n\n"));
  EXPECT_TRUE(request_complete("GET / HTTP/1.1\r\n\r\nbody"));
}

}  // namespace
}  // namespace ostrafel::aad
