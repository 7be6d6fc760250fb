// The token endpoint client against the loopback fake authority: what goes on
// the wire, and every way a reply can fail.
#include "authority_process.hpp"
#include "src/aad/token_endpoint.hpp"
#include "src/util/runtime.hpp"
#include "tests/support/run_sync.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace ostrafel::aad {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TokenEndpoint : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("ostrafel-authority-" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    const std::string cmd = "cd " + dir_->string() +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1"
                            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1"
                            " && cat key.pem cert.pem > both.pem";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    authority_ = new testing::AuthorityProcess((*dir_ / "both.pem").string());
  }
  static void TearDownTestSuite() {
    delete authority_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    authority_->reset();
    settings_.authority = authority_->base();
    settings_.blocking = &runtime_.blocking_pool();
    settings_.ca_file = (*dir_ / "cert.pem").string();
    profile_.id = "c1";
    profile_.tenant_id = " contoso.example ";
    profile_.client_id = "";
  }
  std::expected<TokenSet, std::string> refresh(const std::string& token) {
    return testing::run_sync(runtime_.executor(), refresh_grant(profile_, token, settings_));
  }
  std::string url() const { return authority_->base() + "/contoso.example/oauth2/v2.0/token"; }

  static inline fs::path* dir_ = nullptr;
  static inline testing::AuthorityProcess* authority_ = nullptr;
  util::Runtime runtime_{2, 4};
  EntraSettings settings_;
  store::ConnectionInfo profile_;
};

TEST_F(TokenEndpoint, RefreshGrantSendsItsFourPairsFormEncoded) {
  const auto result = refresh(" a+b/c=d~e*f ");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Entra sign-in failed: invalid_grant — unknown refresh token");
  const auto log = authority_->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["tenant"], "contoso.example");
  EXPECT_EQ(log[0]["body"],
            "client_id=04b07795-8ddb-461a-bbee-02f9e1bf7b46&grant_type=refresh_token"
            "&refresh_token=+a%2Bb%2Fc%3Dd%7Ee*f+&scope=https%3A%2F%2Fdatabase.windows.net%2F.default+offline_access");
  EXPECT_EQ(log[0]["problems"].size(), 1u) << log[0]["problems"];  // only the unknown token
}

TEST_F(TokenEndpoint, FailuresOfTheRequestAndTheReply) {
  struct Case {
    nlohmann::json knobs;
    std::string failure;
  };
  const Case cases[] = {
      {{{"token", "error"}, {"status", 400}}, "Entra sign-in failed: invalid_request — AADSTS900144: bad"},
      {{{"token", "error"}, {"status", 200}}, "Entra sign-in failed: invalid_request — AADSTS900144: bad"},
      {{{"token", "html500"}}, "unparsable token response: expected value at line 1 column 1"},
      {{{"token", "huge"}}, "token response read failed: error decoding response body for url (" + url() + ")"},
      {{{"token", "redirect"}, {"location", authority_->base() + "/contoso.example/oauth2/v2.0/token"}},
       "token request failed: error following redirect for url (" + url() + ")"},
      // Followed to HTTPS, where the refresh token is unknown.
      {{{"token", "redirect"}, {"location", authority_->tls_base() + "/contoso.example/oauth2/v2.0/token"}},
       "Entra sign-in failed: invalid_grant — unknown refresh token"},
  };
  for (const auto& c : cases) {
    authority_->knobs(c.knobs);
    const auto result = refresh("rt");
    ASSERT_FALSE(result.has_value()) << c.knobs;
    EXPECT_EQ(result.error(), c.failure) << c.knobs;
  }
}

TEST_F(TokenEndpoint, AHangingEndpointRunsIntoTheTimeLimit) {
  settings_.token_total_timeout = 500ms;
  authority_->knobs({{"token", "hang"}, {"hang_seconds", 3}});
  const auto result = refresh("rt");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "token request failed: error sending request for url (" + url() + ")");
}

TEST_F(TokenEndpoint, CancellingTheAwaitEndsItAtOnce) {
  // The authority holds the request far longer than a loaded machine needs
  // to deliver the cancellation.
  authority_->knobs({{"token", "hang"}, {"hang_seconds", 12}});
  // The request and its cancellation on one strand, as a command and its
  // cancellation run in the application.
  auto strand = asio::make_strand(runtime_.executor());
  asio::cancellation_signal cancel;
  auto pending = asio::co_spawn(strand, refresh_grant(profile_, "rt", settings_),
                                asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // Cancelled once the request is at the authority, so that it is in flight.
  for (int i = 0; i < 300 && authority_->log().empty(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(authority_->log().empty());
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(pending.wait_for(8s), std::future_status::ready);
  EXPECT_THROW(pending.get(), std::system_error);
}

TEST_F(TokenEndpoint, NothingListening) {
  settings_.authority = "http://127.0.0.1:1";
  const auto result = refresh("rt");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "token request failed: error sending request for url (http://127.0.0.1:1/contoso.example/oauth2/v2.0/token)");
}

TEST_F(TokenEndpoint, CertificatesAreVerified) {
  settings_.authority = authority_->tls_base();
  settings_.ca_file.clear();  // the system store does not know the test certificate
  const auto result = refresh("rt");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("token request failed: error sending request for url (https://")) << result.error();
}

}  // namespace
}  // namespace ostrafel::aad
