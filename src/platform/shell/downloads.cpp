#include "src/platform/shell/downloads.hpp"

#include "src/platform/files.hpp"
#include "src/platform/shell/glib_ptr.hpp"
#include "src/util/json_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>

namespace ostrafel::platform {
namespace {

constexpr int kMaxNameAttempts = 10000;
constexpr const char* kNameKey = "ostrafel-download-name";
constexpr const char* kPathKey = "ostrafel-download-path";
constexpr const char* kReportedKey = "ostrafel-download-reported";

void report_failure(WebKitWebView* page, std::string_view file_name, std::string_view error) {
  nlohmann::json detail = {{"fileName", std::string(file_name)}, {"error", std::string(error)}};
  const std::string script =
      fmt::format("window.dispatchEvent(new CustomEvent({}, {{detail: {}}}));",
                  util::JsonText::dump_compact(nlohmann::json(std::string(kDownloadFailedEvent))),
                  util::JsonText::dump_compact(detail));
  webkit_web_view_evaluate_javascript(page, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

WebKitWebView* page_of(WebKitDownload* download, gpointer fallback) {
  if (WebKitWebView* view = webkit_download_get_web_view(download)) return view;
  return static_cast<WebKitWebView*>(fallback);
}

std::string file_name_of(WebKitDownload* download) {
  const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kNameKey));
  return name ? name : "download";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer page) {
  const std::string name = download_file_name(suggested ? suggested : "");
  g_object_set_data_full(G_OBJECT(download), kNameKey, g_strdup(name.c_str()), g_free);
  auto path = reserve_download_file(downloads_folder(), name);
  if (!path) {
    g_object_set_data(G_OBJECT(download), kReportedKey, GINT_TO_POINTER(1));
    report_failure(page_of(download, page), name, path.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kPathKey, g_strdup(path->c_str()), g_free);
  GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  // The name is ours: the empty file was made for this download.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer page) {
  const char* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kPathKey));
  if (path) {
    // The file was created for this download; what it holds now is partial.
    ::unlink(path);
  }
  if (g_object_get_data(G_OBJECT(download), kReportedKey)) return;
  g_object_set_data(G_OBJECT(download), kReportedKey, GINT_TO_POINTER(1));
  report_failure(page_of(download, page), file_name_of(download),
                 fmt::format("the download could not be saved: {}", error ? error->message : "unknown error"));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer page) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), page);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), page);
}

}  // namespace

std::string downloads_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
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
    GCharPtr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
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
    GCharPtr path(g_build_filename(folder.c_str(), candidate.c_str(), nullptr));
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

void handle_downloads(WebKitWebContext* context, WebKitWebView* page) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), page);
}

}  // namespace ostrafel::platform
