#pragma once
// The packaged configuration the shell is built from: the product's identity,
// the one window and the page it shows, and the embedded page files. It is
// fixed at build time; nothing in it is read from disk or the environment.

#include "src/platform/embedded/embedded_files.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ostrafel::platform {

struct WindowSettings {
  std::string_view label;
  std::string_view page;  // under the app:// root
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AppContext {
  std::string_view product_name;
  std::string_view identifier;
  std::string_view version;
  WindowSettings window;
  std::span<const EmbeddedFile> files;
};

AppContext build_app_context(std::span<const EmbeddedFile> files);

// Builds the context on a thread of its own with an 8 MiB stack and waits for
// it. Fails only when that thread cannot be started:
// "unable to create thread with 8MiB stack: {os error}".
std::expected<AppContext, std::string> build_app_context_on_thread(std::span<const EmbeddedFile> files);

}  // namespace ostrafel::platform
