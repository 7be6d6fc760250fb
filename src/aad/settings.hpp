#pragma once
// What the sign-in needs from its surroundings. The defaults are the
// production values; tests set the authority, the browser, the clock and the
// time limits through this record (never through the environment).

#include "src/aad/boot_clock.hpp"

#include <asio/thread_pool.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace ostrafel::aad {

class TokenCache;

// Opens `url` in a browser; a failure text when it cannot be started.
using BrowserLauncher = std::function<std::expected<void, std::string>(const std::string& url)>;

struct EntraSettings {
  // Scheme and host of the authorize and token endpoints, no trailing "/".
  std::string authority = "https://login.microsoftonline.com";
  // Host of the Azure SQL resource whose ".default" scope is requested.
  std::string resource_host = "database.windows.net";
  // Extra CA certificates (PEM file) for the authority; empty: the system's.
  std::string ca_file;

  // Blocking threads for the token requests and the credential store. Required.
  asio::thread_pool* blocking = nullptr;
  // Empty: the system's default browser (xdg-open).
  BrowserLauncher open_browser;
  // Empty: BootClock::now.
  std::function<BootClock::time_point()> now;
  // Null: the one cache of the process.
  TokenCache* cache = nullptr;

  // How long the browser has to come back with the redirect.
  std::chrono::nanoseconds sign_in_timeout = std::chrono::seconds(300);
  // How long one browser connection may take to send its request.
  std::chrono::nanoseconds redirect_read_deadline = std::chrono::seconds(10);
  // Limits of one token request.
  std::chrono::milliseconds token_connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds token_total_timeout = std::chrono::seconds(120);
};

// "https://{resource host}/.default offline_access".
std::string sql_scope(const EntraSettings& settings);

}  // namespace ostrafel::aad
