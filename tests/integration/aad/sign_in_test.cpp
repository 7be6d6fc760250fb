// The whole sign-in against the real keyring and the loopback fake authority:
// headless Chromium (or a plain HTTP client where the page does not matter)
// follows the authorize URL and comes back to the program's receiver.
#include "authority_process.hpp"
#include "src/aad/access_token.hpp"
#include "src/aad/forget_tokens.hpp"
#include "src/aad/token_cache.hpp"
#include "src/platform/browser_launch.hpp"
#include "src/platform/credential_store.hpp"
#include "src/util/runtime.hpp"
#include "src/util/uuid.hpp"
#include "tests/support/run_sync.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace ostrafel::aad {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The refresh token as the keyring holds it, read by the desktop's own tool.
std::string keyring_refresh_token(const std::string& id) {
  const std::string cmd = "secret-tool lookup service ostrafel account 'conn:" + id + ":aad_refresh' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool port_is_listening(int port) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  std::error_code ec;
  s.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

int redirect_port_of(const std::string& url) {
  std::smatch m;
  if (!std::regex_search(url, m, std::regex("redirect_uri=http%3A%2F%2Flocalhost%3A([0-9]+)"))) return 0;
  return std::stoi(m[1]);
}

std::size_t count_grants(const nlohmann::json& log, const std::string& grant) {
  std::size_t n = 0;
  for (const auto& entry : log) {
    if (entry["endpoint"] != "token") continue;
    for (const auto& pair : entry["form"]) {
      if (pair[0] == "grant_type" && pair[1] == grant) ++n;
    }
  }
  return n;
}

class EntraSignIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { authority_ = new testing::AuthorityProcess(); }
  static void TearDownTestSuite() { delete authority_; }

  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-env (keyring needed)";
    authority_->reset();
    profile_.id = "aad-it-" + util::new_uuid_v4();
    profile_.kind = store::DbKind::SqlServer;
    profile_.auth_method = store::AuthMethod::AadInteractive;
    profile_.username = "  ana@contoso.example ";
    profile_.tenant_id = " ";
    profile_.client_id = "";
    settings_.authority = authority_->base();
    settings_.blocking = &runtime_.blocking_pool();
    settings_.cache = &cache_;
    settings_.now = [this] { return BootClock::time_point(std::chrono::nanoseconds(clock_ns_.load())); };
    use_http_browser();
  }
  void TearDown() override {
    for (auto& t : browsers_) t.join();
    forget_tokens(profile_.id);
  }

  std::expected<std::string, std::string> token() {
    return testing::run_sync(runtime_.executor(), entra_access_token(profile_, settings_));
  }
  void advance(std::chrono::seconds by) { clock_ns_ += std::chrono::nanoseconds(by).count(); }
  std::string last_url() {
    std::lock_guard lock(mutex_);
    return last_url_;
  }
  void remember(const std::string& url) {
    std::lock_guard lock(mutex_);
    last_url_ = url;
    ++launches_;
  }

  // Headless Chromium through the real launcher, with a stand-in for xdg-open.
  void use_chromium(const fs::path& log) {
    setenv("OSTRAFEL_AAD_BROWSER_LOG", log.c_str(), 1);
    settings_.open_browser = [this](const std::string& url) {
      remember(url);
      return platform::launch_browser(url, std::string(OSTRAFEL_SOURCE_DIR) + "/tests/integration/aad/open_in_chromium");
    };
  }
  // A plain HTTP client that follows the redirects.
  void use_http_browser() {
    settings_.open_browser = [this](const std::string& url) -> std::expected<void, std::string> {
      remember(url);
      browsers_.emplace_back([url] { testing::http(url, nullptr, true); });
      return {};
    };
  }
  // A browser that never comes back.
  void use_silent_browser() {
    settings_.open_browser = [this](const std::string& url) -> std::expected<void, std::string> {
      remember(url);
      return {};
    };
  }

  static inline testing::AuthorityProcess* authority_ = nullptr;
  util::Runtime runtime_{2, 8};
  TokenCache cache_;
  std::atomic<std::int64_t> clock_ns_{std::chrono::nanoseconds(std::chrono::hours(10)).count()};
  EntraSettings settings_;
  store::ConnectionInfo profile_;
  std::mutex mutex_;
  std::string last_url_;
  int launches_ = 0;
  std::vector<std::thread> browsers_;
};

TEST_F(EntraSignIn, ChromiumSignInThenCacheThenOneSilentRefresh) {
  const fs::path log = fs::temp_directory_path() / ("ostrafel-chromium-" + std::to_string(getpid()) + ".log");
  fs::remove(log);
  use_chromium(log);

  const auto first = token();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, "at-1");
  // What the authority saw: a well-formed authorize request, then a code
  // exchange whose verifier, redirect URI and client id it accepted.
  auto seen = authority_->log();
  ASSERT_EQ(seen.size(), 2u) << seen;
  EXPECT_EQ(seen[0]["endpoint"], "authorize");
  EXPECT_EQ(seen[0]["tenant"], "common");
  EXPECT_TRUE(seen[0]["problems"].empty()) << seen[0];
  EXPECT_EQ(seen[0]["pairs"].back(), nlohmann::json::array({"login_hint", "ana@contoso.example"}));
  EXPECT_EQ(seen[0]["pairs"][0], nlohmann::json::array({"client_id", "04b07795-8ddb-461a-bbee-02f9e1bf7b46"}));
  EXPECT_TRUE(seen[1]["problems"].empty()) << seen[1];
  EXPECT_EQ(keyring_refresh_token(profile_.id), "rt-1-");
  // The browser showed the page of success.
  std::string shown;
  for (int i = 0; i < 300 && shown.find("HEADING") == std::string::npos && shown.find("ERROR") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    shown = s.str();
  }
  EXPECT_NE(shown.find("HEADING Signed in"), std::string::npos) << shown;
  EXPECT_FALSE(port_is_listening(redirect_port_of(last_url())));

  // Cached: no request at all.
  advance(3300s - 1s);
  EXPECT_EQ(token(), "at-1");
  EXPECT_EQ(authority_->log().size(), 2u);

  // At the expiry margin: exactly one refresh, no browser.
  advance(1s);
  EXPECT_EQ(token(), "at-2");
  seen = authority_->log();
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(count_grants(seen, "refresh_token"), 1u);
  EXPECT_EQ(launches_, 1);
  EXPECT_EQ(keyring_refresh_token(profile_.id), "rt-2-");
  EXPECT_EQ(token(), "at-2");

  // A refused refresh falls back to the browser.
  authority_->knobs({{"refresh", "refuse"}});
  advance(3600s);
  fs::remove(log);
  EXPECT_EQ(token(), "at-3");
  seen = authority_->log();
  EXPECT_EQ(count_grants(seen, "refresh_token"), 2u);
  EXPECT_EQ(count_grants(seen, "authorization_code"), 2u);
  EXPECT_EQ(launches_, 2);
  EXPECT_EQ(keyring_refresh_token(profile_.id), "rt-3-");

  forget_tokens(profile_.id);
  EXPECT_EQ(keyring_refresh_token(profile_.id), "");
  fs::remove(log);
}

TEST_F(EntraSignIn, ErrorRedirectEndsTheSignInAndStoresNothing) {
  authority_->knobs({{"authorize", "error"}});
  EXPECT_EQ(token(), std::unexpected(std::string("Entra sign-in failed: access_denied — The user said <no>")));
  EXPECT_EQ(keyring_refresh_token(profile_.id), "");
  EXPECT_EQ(count_grants(authority_->log(), "authorization_code"), 0u);
}

TEST_F(EntraSignIn, ABrowserThatCannotStartEndsAtOnce) {
  settings_.open_browser = [this](const std::string& url) -> std::expected<void, std::string> {
    remember(url);
    return platform::launch_browser(url, "/nonexistent/xdg-open");
  };
  EXPECT_EQ(token(), std::unexpected(std::string("could not open a browser for Entra sign-in: No such file or directory")));
  EXPECT_FALSE(port_is_listening(redirect_port_of(last_url())));
}

TEST_F(EntraSignIn, NoRedirectRunsIntoTheTimeOut) {
  use_silent_browser();
  settings_.sign_in_timeout = 300ms;
  EXPECT_EQ(token(), std::unexpected(std::string("Entra sign-in timed out — no response from the browser")));
  const int port = redirect_port_of(last_url());
  ASSERT_NE(port, 0);
  EXPECT_FALSE(port_is_listening(port));
  EXPECT_EQ(keyring_refresh_token(profile_.id), "");
}

TEST_F(EntraSignIn, CancellingDuringTheBrowserWaitClosesTheListenersAndStoresNothing) {
  use_silent_browser();
  // The sign-in and its cancellation on one strand, as a command and its
  // cancellation run in the application.
  auto strand = asio::make_strand(runtime_.executor());
  asio::cancellation_signal cancel;
  auto pending = asio::co_spawn(strand, entra_access_token(profile_, settings_),
                                asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // The keyring look-up before the browser starts is slow on a loaded machine.
  for (int i = 0; i < 6000 && last_url().empty(); ++i) std::this_thread::sleep_for(10ms);
  const int port = redirect_port_of(last_url());
  ASSERT_NE(port, 0);
  EXPECT_TRUE(port_is_listening(port));
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_THROW(pending.get(), std::system_error);
  EXPECT_FALSE(port_is_listening(port));
  EXPECT_EQ(keyring_refresh_token(profile_.id), "");
  EXPECT_EQ(cached_access_token(profile_.id, settings_), std::nullopt);
}

TEST_F(EntraSignIn, RefreshTokensUpToTheStoreLimit) {
  // 40,000 characters are 80,000 bytes as UTF-16: more than the store takes.
  authority_->knobs({{"refresh_token_size", 40000}});
  const auto refused = token();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("keychain store failed: ")) << refused.error();
  EXPECT_EQ(cached_access_token(profile_.id, settings_), std::nullopt);

  authority_->knobs({{"refresh_token_size", 30000}});
  const auto accepted = token();
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(keyring_refresh_token(profile_.id).size(), 30000u);
}

TEST_F(EntraSignIn, BlankStoredRefreshTokenGoesStraightToTheBrowser) {
  ASSERT_TRUE(platform::keychain_set("ostrafel", platform::refresh_token_account(profile_.id), " \t\u3000"));
  ASSERT_TRUE(token().has_value());
  EXPECT_EQ(count_grants(authority_->log(), "refresh_token"), 0u);
  EXPECT_EQ(launches_, 1);
}

TEST_F(EntraSignIn, AReplyWithoutRefreshTokenKeepsTheStoredOne) {
  ASSERT_EQ(token(), "at-1");
  authority_->knobs({{"omit_refresh_token", true}});
  advance(3600s);
  EXPECT_EQ(token(), "at-2");
  EXPECT_EQ(keyring_refresh_token(profile_.id), "rt-1-");
  advance(3600s);
  EXPECT_EQ(token(), "at-3");  // the same stored token serves again
  EXPECT_EQ(launches_, 1);
}

TEST_F(EntraSignIn, ProfilesNeverShareTokens) {
  ASSERT_EQ(token(), "at-1");
  const auto first_id = profile_.id;
  profile_.id = first_id + " ";  // differs only by a blank
  EXPECT_EQ(token(), "at-2");
  EXPECT_EQ(launches_, 2);
  forget_tokens(profile_.id);
  profile_.id = first_id;
  EXPECT_EQ(token(), "at-1");
}

}  // namespace
}  // namespace ostrafel::aad
