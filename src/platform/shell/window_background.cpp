/*
 * Carries the page's background colour to the window and on to the next start. A script in the
 * page posts the value of --bg; on_page_background checks it, repaints the window and the web
 * view, and writes it to the file that remembered_window_background reads at the next start. The
 * page's message and the file's text must both pass parse_window_background before they are used.
 * paint_window_background is expected to run with the remembered colour before
 * follow_page_background, which takes that colour as already shown.
 */
#include "src/platform/shell/window_background.hpp"

#include "src/platform/config_dir.hpp"
#include "src/platform/shell/app_scheme.hpp"
#include "src/platform/shell/glib_ptr.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace ostrafel::platform {
namespace {

// The same name is spelled out in kFollowScript and in the signal detail in
// follow_page_background; all three must agree or the page's messages reach nobody.
constexpr const char* kHandlerName = "ostrafelBackground";
constexpr const char* kFileName = "window-background";

// Tells the shell the page's background whenever the page's theme sets it.
constexpr const char* kFollowScript =
    "(() => {"
    " let last = '';"
    " const tell = () => {"
    "  const bg = getComputedStyle(document.documentElement).getPropertyValue('--bg').trim();"
    "  if (bg && bg !== last) { last = bg; window.webkit.messageHandlers." "ostrafelBackground" ".postMessage(bg); }"
    " };"
    " tell();"
    " new MutationObserver(tell).observe(document.documentElement, {attributes: true, attributeFilter: ['style']});"
    "})();";

// The two colours differ when the file holds none: shown then starts as "#1e1f22" and kept as "",
// so a first message of "#1e1f22" paints nothing but is still written to the file.
struct Follower {
  GtkWidget* window;
  WebKitWebView* view;
  std::string shown;  // painted now
  std::string kept;   // in the file; empty when it holds no colour
};

// The file's colour, lower case; empty when there is none.
std::string read_kept_colour();

std::optional<std::string> background_file() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir + "/" + kFileName;
}

// The window's one style provider, made at the first call and stored on the window. Later calls
// get the same one, so a new colour replaces the old rule instead of piling up providers.
GtkCssProvider* window_css(GtkWidget* window) {
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), "ostrafel-background-css"));
  if (provider) return provider;
  provider = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(window), "ostrafel-background-css", provider, g_object_unref);
  return provider;
}

void on_page_background(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* follower = static_cast<Follower*>(data);
  if (!showing_app_page(follower->view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  std::string colour(text.get());
  // Lower case first, so that "#1E1F22" and "#1e1f22" count as the same colour in the comparisons
  // below and cause no repaint or write.
  std::transform(colour.begin(), colour.end(), colour.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!parse_window_background(colour)) return;
  if (colour != follower->shown) {
    follower->shown = colour;
    paint_window_background(follower->window, follower->view, colour);
  }
  if (colour == follower->kept) return;
  if (auto file = background_file()) {
    const std::string line = colour + "\n";
    // Written whole or not at all.
    if (g_file_set_contents(file->c_str(), line.c_str(), static_cast<gssize>(line.size()), nullptr)) {
      // Set only after a good write, so a failed one is tried again with the next message of this
      // colour.
      follower->kept = colour;
    }
  }
}

}  // namespace

// The strict form matters because the text is later pasted into a style sheet and a script: "#"
// and six hex digits cannot hold a quote or a brace. gdk_rgba_parse alone would also take names
// such as "red".
std::optional<GdkRGBA> parse_window_background(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  if (!std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    return std::nullopt;
  }
  GdkRGBA rgba{};
  const std::string spec(text);
  if (!gdk_rgba_parse(&rgba, spec.c_str())) return std::nullopt;
  return rgba;
}

namespace {

std::string read_kept_colour() {
  auto file = background_file();
  if (!file) return {};
  gchar* contents = nullptr;
  if (!g_file_get_contents(file->c_str(), &contents, nullptr, nullptr)) return {};
  GCharPtr owned(contents);
  // g_strstrip trims in place, so the newline written after the colour goes and `owned` still
  // frees the same buffer.
  std::string text(g_strstrip(contents));
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return parse_window_background(text) ? text : std::string();
}

}  // namespace

std::string remembered_window_background() {
  std::string kept = read_kept_colour();
  return kept.empty() ? std::string(kDefaultWindowBackground) : kept;
}

void paint_window_background(GtkWidget* window, WebKitWebView* view, std::string_view colour) {
  const auto rgba = parse_window_background(colour);
  if (!rgba) return;
  const std::string css = fmt::format("window {{ background-color: {}; }}", colour);
  gtk_css_provider_load_from_data(window_css(window), css.c_str(), static_cast<gssize>(css.size()), nullptr);
  webkit_web_view_set_background_color(view, &*rgba);
}

void follow_page_background(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* content) {
  // Lives as long as the process.
  auto* follower = new Follower{window, view, remembered_window_background(), read_kept_colour()};
  // Connected before the handler is registered, so that no message can arrive while nobody
  // listens.
  g_signal_connect(content, "script-message-received::ostrafelBackground", G_CALLBACK(on_page_background), follower);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
  WebKitUserScript* script = webkit_user_script_new(kFollowScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // On a busy machine the web view can paint the page once its stylesheet is
  // in, before the page's script has applied the saved theme: the kept
  // colour (a checked "#rrggbb") stands in for the stylesheet's default
  // shade from the start, as the theme itself will set it.
  if (!follower->kept.empty()) {
    const std::string early = fmt::format(
        "if (document.documentElement) document.documentElement.style.setProperty('--bg', '{}');", follower->kept);
    WebKitUserScript* first = webkit_user_script_new(early.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, first);
    webkit_user_script_unref(first);
  }
}

}  // namespace ostrafel::platform
