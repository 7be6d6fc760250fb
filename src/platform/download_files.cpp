#include "src/platform/download_files.hpp"

#include "src/platform/files.hpp"
#include "src/util/json_text.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <memory>

namespace ostrafel::platform {
namespace {

constexpr int kMaxNameAttempts = 10000;

using GStr = std::unique_ptr<char, decltype(&g_free)>;

std::string event_script(std::string_view event, const nlohmann::json& detail) {
  return fmt::format("window.dispatchEvent(new CustomEvent({}, {{detail: {}}}));",
                     util::JsonText::dump_compact(nlohmann::json(std::string(event))),
                     util::JsonText::dump_compact(detail));
}

}  // namespace

std::string downloads_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  GStr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr), g_free);
  return fallback.get();
}

std::string download_file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (unsigned char c : suggested) {
    if (c < 0x20 || c == 0x7f) continue;
    name += static_cast<char>(c);
  }
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    GStr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())), g_free);
    name = valid.get();
  }
  while (!name.empty() && name.front() == '.') name.erase(0, 1);  // no hidden files, never "." or ".."
  if (name.empty()) name = "download";
  return name;
}

std::expected<std::string, std::string> reserve_download_file(const std::string& folder, std::string_view name) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return std::unexpected(fmt::format("cannot create the folder {}: {}", folder, os_error_text(errno)));
  }
  const std::string full(name);
  const std::size_t dot = full.find_last_of('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? full.substr(0, dot) : full;
  const std::string ext = has_ext ? full.substr(dot) : "";
  for (int n = 0; n < kMaxNameAttempts; ++n) {
    const std::string candidate = n == 0 ? full : fmt::format("{} ({}){}", stem, n, ext);
    GStr path(g_build_filename(folder.c_str(), candidate.c_str(), nullptr), g_free);
    const int fd = ::open(path.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return std::string(path.get());
    }
    if (errno != EEXIST) {
      return std::unexpected(fmt::format("cannot create {}: {}", path.get(), os_error_text(errno)));
    }
  }
  return std::unexpected(fmt::format("no free file name for {} in {}", full, folder));
}

std::string download_finished_script(std::string_view url, std::string_view file_name, std::string_view path) {
  const std::string full(path);
  const std::size_t slash = full.find_last_of('/');
  return event_script(kDownloadFinishedEvent, {{"url", std::string(url)},
                                               {"fileName", std::string(file_name)},
                                               {"file", slash == std::string::npos ? full : full.substr(slash + 1)},
                                               {"path", full}});
}

std::string download_failed_script(std::string_view url, std::string_view file_name, std::string_view error) {
  return event_script(kDownloadFailedEvent,
                      {{"url", std::string(url)}, {"fileName", std::string(file_name)}, {"error", std::string(error)}});
}

}  // namespace ostrafel::platform
