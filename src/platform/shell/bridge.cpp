#include "src/platform/shell/bridge.hpp"

#include "src/app/dispatch.hpp"
#include "src/platform/shell/app_scheme.hpp"
#include "src/platform/shell/bridge_message.hpp"
#include "src/platform/shell/file_dialogs.hpp"
#include "src/platform/shell/glib_ptr.hpp"
#include "src/platform/shell/large_replies.hpp"
#include "src/platform/shell/main_thread.hpp"
#include "src/util/json_depth.hpp"

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrafel::platform {
namespace {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ReplyRef = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// WebKit reads a reply value with the script context it keeps for messages
// at the moment of the reply, whatever context the value was made in, and it
// drops that context after ten seconds without use. A value of any other
// context (one of our own, or one WebKit has dropped since) mixes the memory
// of two script engines: its text ends up in the other engine's string table
// and is freed behind its back. So every reply value is made, and handed
// over at once, in the context WebKit keeps now: that of the latest message
// while it is surely still kept, else the one a small script run in the page
// comes back in. Main thread only.
class ReplyValues {
 public:
  explicit ReplyValues(WebKitWebView* view) : view_(view) {}

  // `context` is the one WebKit made a value in just now.
  void saw(JSCContext* context) {
    if (context != context_.get()) context_ = take_ref(context);
    seen_at_ = g_get_monotonic_time();
  }

  void answer(ReplyRef reply, std::string text) {
    if (text.size() >= kLargeReplyBytes) text = keep_large_reply(std::move(text));
    if (context_ && g_get_monotonic_time() - seen_at_ < kTrustedForUs) {
      hand_over(reply.get(), text);
      return;
    }
    context_.reset();  // perhaps dropped by WebKit already
    waiting_.emplace_back(std::move(reply), std::move(text));
    if (asking_) return;
    asking_ = true;
    webkit_web_view_evaluate_javascript(view_, "null", -1, nullptr, nullptr, nullptr, on_page_answered, this);
  }

 private:
  // Well inside WebKit's ten seconds.
  static constexpr gint64 kTrustedForUs = 5 * G_USEC_PER_SEC;

  void hand_over(WebKitScriptMessageReply* reply, const std::string& text) {
    GObjectPtr<JSCValue> value = adopt_ref(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    seen_at_ = g_get_monotonic_time();  // WebKit used its context for it
  }

  static void on_page_answered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<ReplyValues*>(data);
    self->asking_ = false;
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
      self->saw(jsc_value_get_context(value));
      g_object_unref(value);
    }
    auto waiting = std::exchange(self->waiting_, {});
    for (auto& [reply, text] : waiting) {
      if (self->context_) {
        self->hand_over(reply.get(), text);
      } else {
        // No script runs in the page (it is gone or has failed): nothing
        // there waits for the answer any more.
        webkit_script_message_reply_return_error_message(reply.get(), "the page could not take the answer");
      }
    }
    if (error) g_error_free(error);
  }

  WebKitWebView* view_;
  GObjectPtr<JSCContext> context_;
  gint64 seen_at_ = 0;
  std::vector<std::pair<ReplyRef, std::string>> waiting_;
  bool asking_ = false;
};

struct Bridge {
  app::CommandContext& ctx;
  GtkWindow* window;
  WebKitWebView* view;
  ReplyValues replies;
};

// The page's pending promise for one message. Any thread may answer; the
// answer is handed to the page on the main thread, once, and the reference
// to the reply is released there, once. The WebKit and JSC objects are
// touched only on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, ReplyValues* values)
      : reply_(webkit_script_message_reply_ref(reply)), values_(values) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    // Every path answers; should one ever not, the page still hears back.
    answer(app::reply_envelope(std::unexpected(std::string("the command ended without an answer"))));
  }

  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    run_on_main_thread([reply = std::move(reply_), values = values_, text = std::move(envelope)]() mutable {
      values->answer(std::move(reply), std::move(text));
    });
  }

 private:
  std::atomic<bool> answered_{false};
  ReplyRef reply_;
  ReplyValues* values_;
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

// The next piece of a large reply: handed to the page's piece function as an
// argument, then the command is answered (null), so the page has the piece
// when its call settles.
void hand_over_reply_piece(Bridge* bridge, const char* message, std::shared_ptr<PendingReply> pending) {
  nlohmann::json msg = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json* name = nullptr;
  if (msg.is_object() && msg.contains("args") && msg["args"].is_object() && msg["args"].contains("name")) {
    name = &msg["args"]["name"];
  }
  std::optional<ReplyPiece> piece;
  if (name && name->is_string()) piece = next_reply_piece(name->get<std::string>());
  if (!piece) {
    pending->answer(app::reply_envelope(std::unexpected(std::string("no such reply"))));
    return;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name->get_ref<const std::string&>().c_str()));
  // A string argument must be UTF-8; the back end writes nothing else, and
  // anything else would reach the page as replacement characters anyway.
  gchar* text = g_utf8_validate_len(piece->text.data(), piece->text.size(), nullptr)
                    ? g_strndup(piece->text.data(), piece->text.size())
                    : g_utf8_make_valid(piece->text.data(), static_cast<gssize>(piece->text.size()));
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_take_string(text));
  // Arguments are numbers, strings or dictionaries only.
  g_variant_builder_add(&args, "{sv}", "last", g_variant_new_int32(piece->last ? 1 : 0));
  struct Waiting {
    Bridge* bridge;
    std::shared_ptr<PendingReply> pending;
  };
  webkit_web_view_call_async_javascript_function(
      bridge->view, kReplyPieceCall.data(), static_cast<gssize>(kReplyPieceCall.size()), g_variant_builder_end(&args),
      nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
        GError* error = nullptr;
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
          waiting->bridge->replies.saw(jsc_value_get_context(value));
          g_object_unref(value);
          waiting->pending->answer(app::reply_envelope(util::JsonText::null()));
        } else {
          waiting->pending->answer(app::reply_envelope(std::unexpected(std::string("the page could not take the reply"))));
        }
        if (error) g_error_free(error);
      },
      new Waiting{bridge, std::move(pending)});
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  // Any other document gets nothing: its message is dropped unread, and
  // WebKit settles its promise with undefined.
  if (!showing_app_page(bridge->view)) return TRUE;
  bridge->replies.saw(jsc_value_get_context(value));
  auto pending = std::make_shared<PendingReply>(reply, &bridge->replies);
  if (!jsc_value_is_string(value)) {
    pending->answer(app::reply_envelope(std::unexpected(std::string("bridge message must be a JSON text"))));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  if (std::strlen(text.get()) > app::kMaxBridgeMessageBytes) {
    pending->answer(app::reply_envelope(std::unexpected(std::string(app::kBridgeMessageTooLarge))));
    return TRUE;
  }
  // The page asks for a reply's pieces in this one form; checked here, on the
  // main thread, without reading the rest of a message that may be large.
  if (std::string_view(text.get()).starts_with(kReplyPieceMessageStart)) {
    hand_over_reply_piece(bridge, text.get(), std::move(pending));
    return TRUE;
  }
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
  auto* bridge = new Bridge{ctx, window, view, ReplyValues(view)};  // lives as long as the process
  g_signal_connect(content, "script-message-with-reply-received::bridge", G_CALLBACK(on_bridge_message), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
}

}  // namespace ostrafel::platform
