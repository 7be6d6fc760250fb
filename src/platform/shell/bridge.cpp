#include "src/platform/shell/bridge.hpp"

#include "src/app/dispatch.hpp"
#include "src/platform/shell/app_scheme.hpp"
#include "src/platform/shell/bridge_message.hpp"
#include "src/platform/shell/file_dialogs.hpp"
#include "src/platform/shell/glib_ptr.hpp"
#include "src/platform/shell/main_thread.hpp"
#include "src/util/json_depth.hpp"

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace ostrafel::platform {
namespace {

struct Bridge {
  app::CommandContext& ctx;
  GtkWindow* window;
  WebKitWebView* view;
};

// The page's pending promise for one message. Any thread may answer; the
// answer is handed to the page on the main thread, once. The WebKit and JSC
// objects are touched only on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    // Every path answers; should one ever not, the page still hears back.
    answer(app::reply_envelope(std::unexpected(std::string("the command ended without an answer"))));
  }

  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    run_on_main_thread([reply = reply_, js = js_, text = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

 private:
  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

app::ReplyFn reply_through(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](app::CommandResult result) {
    pending->answer(app::reply_envelope(std::move(result)));
  };
}

// The bridge answers our page only: the web view must show an app://main
// document. (WebKitGTK does not tell which frame posted a message; the
// content policy admits no frames and navigation never leaves app://, so
// the page's main frame is the only one there is.)
bool showing_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme && host && std::string_view(scheme) == kAppScheme && std::string_view(host) == kAppHost;
  g_uri_unref(parsed);
  return ours;
}

// A dialog command, decoded on a worker and shown on the main thread. A
// message whose structure is wrong goes to the dispatcher for its usual
// refusal.
void run_dialog_command(Bridge* bridge, const std::string& name, const std::string& text, app::ReplyFn reply) {
  if (!util::json_nesting_allowed(text)) {
    app::handle_bridge_message(bridge->ctx, text, std::move(reply));
    return;
  }
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  nlohmann::json args = nlohmann::json::object();
  if (msg.is_object()) {
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) args = std::move(*a);
  }
  if (!msg.is_object() || !args.is_object()) {
    app::handle_bridge_message(bridge->ctx, text, std::move(reply));
    return;
  }
  auto request = parse_dialog_request(name, args);
  if (!request) {
    reply(std::unexpected(request.error()));
    return;
  }
  run_on_main_thread([bridge, request = std::move(*request), reply = std::move(reply)]() mutable {
    show_file_dialog(bridge->window, std::move(request), std::move(reply));
  });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!showing_app_page(bridge->view)) {
    pending->answer(app::reply_envelope(
        std::unexpected(std::string("bridge messages are accepted only from the application's page"))));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    pending->answer(app::reply_envelope(std::unexpected(std::string("bridge message must be a JSON text"))));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  // Decoding waits for a worker: a message may carry a large file's content.
  asio::post(bridge->ctx.runtime.executor(), [bridge, text = std::string(text.get()), pending]() mutable {
    app::ReplyFn answer = reply_through(std::move(pending));
    const std::string name = command_name_of(text);
    if (is_dialog_command(name)) {
      run_dialog_command(bridge, name, text, std::move(answer));
    } else {
      app::handle_bridge_message(bridge->ctx, text, std::move(answer));
    }
  });
  return TRUE;
}

}  // namespace

void serve_bridge(app::CommandContext& ctx, GtkWindow* window, WebKitWebView* view,
                  WebKitUserContentManager* content) {
  auto* bridge = new Bridge{ctx, window, view};  // lives as long as the process
  g_signal_connect(content, "script-message-with-reply-received::bridge", G_CALLBACK(on_bridge_message), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
}

}  // namespace ostrafel::platform
