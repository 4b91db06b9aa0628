/*
 * Receives each page call posted to the reply-enabled script message handler, parses it into a
 * Call and hands it to the endpoint's invoke. A PendingReply, shared by every copy of the call's
 * Responder, holds references to WebKit's reply and the message's JS context. Answering it encodes
 * the answer as a string and returns it to the page. If the last holder goes away unanswered, the
 * page gets kNoAnswerError instead. Both paths reach WebKit through run_on_main, so they may start
 * on any thread.
 */
#include "shell/gtk/ipc.h"

#include "shell/gtk/bridge.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/scheme.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace tessivane::shell::gtk {

namespace {

constexpr const char* kNoAnswerError = "The command ended without an answer";

// One page call waiting for its answer. The WebKit objects are only ever touched on the GTK
// thread; a call whose responder dies unanswered is still settled, so no page promise hangs.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // settle nulls reply_, so after answer the destructor does nothing; only calls that were never
    // answered get the error here.
    if (reply_) settle(std::nullopt);
  }

  void answer(const Answer& answer) { settle(encode_answer(answer)); }

 private:
  void settle(std::optional<std::string> text) {
    // std::exchange moves both references into the work and empties the members, so the object may
    // be destroyed before the GTK thread runs it.
    run_on_main([reply = std::exchange(reply_, nullptr), context = std::exchange(context_, nullptr),
                 text = std::move(text)] {
      if (text) {
        JSCValue* value = jsc_value_new_string(context, text->c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, kNoAnswerError);
      }
      // Drops the references taken in the constructor, once the reply has been returned.
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Only a JS string is accepted; anything else gives nullopt, which on_message answers as an
// invalid message. A null conversion becomes an empty string.
std::optional<std::string> message_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  char* text = jsc_value_to_string(value);
  std::string result(text ? text : "");
  g_free(text);
  return result;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto& endpoint = *static_cast<IpcEndpoint*>(user_data);
  // Shared because the Responder is copied into the Call and may outlive this handler; the reply
  // is settled when the last copy is released.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Responder responder([pending](Answer answer) { pending->answer(answer); });

  auto text = message_text(value);
  auto message = text ? parse_ipc_message(*text)
                      : std::expected<IpcMessage, std::string>(
                            std::unexpected("Invalid IPC message: not a JSON object"));
  if (!message) {
    responder.answer(std::unexpected(message.error()));
    // The error went through the responder, so the message still counts as handled.
    return TRUE;
  }
  std::string uri = endpoint.page_uri();
  Call call{.name = std::move(message->cmd),
            .args = std::move(message->args),
            .window_label = endpoint.window_label,
            .local_origin = is_app_uri(uri),
            .page_url = std::move(uri),
            .responder = responder};
  // An exception must not cross into WebKit's C frames; it becomes the call's error.
  try {
    endpoint.invoke(std::move(call));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] command failed: %s\n", e.what());
    responder.answer(std::unexpected(std::string(e.what())));
  }
  return TRUE;
}

}  // namespace

void connect_ipc(WebKitUserContentManager* manager, IpcEndpoint* endpoint) {
  // A null world name registers the handler in the default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kIpcHandlerName,
                                                                          nullptr);
  // The detailed signal limits on_message to messages for kIpcHandlerName.
  std::string signal = std::string("script-message-with-reply-received::") + kIpcHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), endpoint);
}

}  // namespace tessivane::shell::gtk
