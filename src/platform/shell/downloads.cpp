#include "src/platform/shell/downloads.hpp"

#include "src/platform/app_navigation.hpp"
#include "src/platform/download_files.hpp"
#include "src/platform/shell/glib_ptr.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <string>

namespace ostrafel::platform {
namespace {

constexpr const char* kUrlKey = "ostrafel-download-url";
constexpr const char* kNameKey = "ostrafel-download-name";
constexpr const char* kPathKey = "ostrafel-download-path";
constexpr const char* kReportedKey = "ostrafel-download-reported";

std::string data_of(WebKitDownload* download, const char* key, const char* fallback) {
  const char* value = static_cast<const char*>(g_object_get_data(G_OBJECT(download), key));
  return value ? value : fallback;
}

WebKitWebView* page_of(WebKitDownload* download, gpointer fallback) {
  if (WebKitWebView* view = webkit_download_get_web_view(download)) return view;
  return static_cast<WebKitWebView*>(fallback);
}

// Each download is reported once: the first outcome wins.
void report(WebKitDownload* download, gpointer page, const std::string& script) {
  if (g_object_get_data(G_OBJECT(download), kReportedKey)) return;
  g_object_set_data(G_OBJECT(download), kReportedKey, GINT_TO_POINTER(1));
  webkit_web_view_evaluate_javascript(page_of(download, page), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer page) {
  const std::string name = download_file_name(suggested ? suggested : "");
  g_object_set_data_full(G_OBJECT(download), kNameKey, g_strdup(name.c_str()), g_free);
  auto path = reserve_download_file(downloads_folder(), name);
  if (!path) {
    report(download, page, download_failed_script(data_of(download, kUrlKey, ""), name, path.error()));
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
  report(download, page,
         download_failed_script(data_of(download, kUrlKey, ""), data_of(download, kNameKey, "download"),
                                fmt::format("the download could not be saved: {}",
                                            error ? error->message : "unknown error")));
}

// "finished" follows "failed" too; then the failure has been reported already.
void on_finished(WebKitDownload* download, gpointer page) {
  const char* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kPathKey));
  if (!path) return;
  report(download, page,
         download_finished_script(data_of(download, kUrlKey, ""), data_of(download, kNameKey, "download"), path));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer page) {
  const char* uri = nullptr;
  if (WebKitURIRequest* request = webkit_download_get_request(download)) uri = webkit_uri_request_get_uri(request);
  // Only what the page offers itself is saved; anything else WebKit would
  // download (a data: address, a response it cannot show) is dropped before
  // a file is made.
  if (!uri || !is_page_own_download(uri)) {
    webkit_download_cancel(download);
    return;
  }
  g_object_set_data_full(G_OBJECT(download), kUrlKey, g_strdup(uri), g_free);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), page);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), page);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), page);
}

}  // namespace

void handle_downloads(WebKitWebContext* context, WebKitWebView* page) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), page);
}

}  // namespace ostrafel::platform
