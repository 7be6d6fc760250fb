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
  // The replies' values are made here. The context a message arrives in is
  // WebKit's own, which it drops after a while without messages; a reply
  // that held on to it would end up destroying WebKit's script engine
  // itself, from under WebKit. This one is made once, on the main thread,
  // and lives as long as the process.
  JSCContext* reply_context;
};

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ReplyRef = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// The page's pending promise for one message. Any thread may answer; the
// answer is handed to the page on the main thread, once, and the reference
// to the reply is released there, once. The WebKit and JSC objects are
// touched only on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* values)
      : reply_(webkit_script_message_reply_ref(reply)), values_(values) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    // Every path answers; should one ever not, the page still hears back.
    answer(app::reply_envelope(std::unexpected(std::string("the command ended without an answer"))));
  }

  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    run_on_main_thread([reply = std::move(reply_), values = values_, text = std::move(envelope)] {
      GObjectPtr<JSCValue> value = adopt_ref(jsc_value_new_string(values, text.c_str()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    });
  }

 private:
  std::atomic<bool> answered_{false};
  ReplyRef reply_;
  JSCContext* values_;
};

app::ReplyFn reply_through(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](app::CommandResult result) {
    pending->answer(app::reply_envelope(std::move(result)));
  };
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
  auto pending = std::make_shared<PendingReply>(reply, bridge->reply_context);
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
  auto* bridge = new Bridge{ctx, window, view, jsc_context_new()};  // lives as long as the process
  g_signal_connect(content, "script-message-with-reply-received::bridge", G_CALLBACK(on_bridge_message), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
}

}  // namespace ostrafel::platform
