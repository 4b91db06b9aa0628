#include "shell/gtk/input_order.h"

#include "shell/gtk/scheme.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tessivane::shell::gtk {

namespace {

constexpr const char* kHandlerName = "tessivaneInput";

// Registered first, on the window, in the capture phase: no listener of the page runs before it
// or can keep an event from it. Only the events of the user's own input count.
constexpr const char* kListenerScript = R"JS((() => {
  'use strict';
  const port = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tessivaneInput;
  if (!port) return;
  const report = (kind) => (event) => { if (event.isTrusted) port.postMessage(kind); };
  for (const [type, kind] of [['keydown', 'key'], ['keyup', 'key'],
                              ['mousedown', 'button'], ['mouseup', 'button']])
    window.addEventListener(type, report(kind), true);
})();)JS";

// Held motion is only ever the pointer's latest place, as WebKit itself keeps it.
constexpr std::size_t kMostHeld = 512;
// WebKit hands a key it leaves unhandled back to GTK, as the same event, once the page has
// answered it; some dozens of recent keys are enough to know such a one again.
constexpr std::size_t kKeysRemembered = 64;

gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer self) {
  return static_cast<InputOrder*>(self)->on_event(event) ? TRUE : FALSE;
}

void on_seen_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string kind(text ? text : "");
  g_free(text);
  if (kind == "key" || kind == "button") static_cast<InputOrder*>(self)->on_seen(kind == "key");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<InputOrder*>(self)->forget_unanswered();
}

void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<InputOrder*>(self)->forget_unanswered();
}

// The page never hears the release of the press that opened WebKit's context menu.
void on_context_menu_gone(WebKitWebView*, gpointer self) {
  static_cast<InputOrder*>(self)->forget_unanswered_buttons();
}

}  // namespace

InputOrder::InputOrder(WebKitWebView* view, WebKitUserContentManager* manager)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))) {
  const std::string pattern = std::string(kAppOriginText) + "/*";
  const char* allow_list[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(kListenerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(manager_, kHandlerName);
  std::string signal = std::string("script-message-received::") + kHandlerName;
  g_signal_connect(manager_, signal.c_str(), G_CALLBACK(on_seen_message), this);
  g_signal_connect(view_, "event", G_CALLBACK(on_view_event), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_gone), this);
  g_signal_connect(view_, "context-menu-dismissed", G_CALLBACK(on_context_menu_gone), this);
}

InputOrder::~InputOrder() {
  disarm_limit();
  for (GdkEvent* event : held_) gdk_event_free(event);
  g_signal_handlers_disconnect_by_data(manager_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  webkit_user_content_manager_unregister_script_message_handler(manager_, kHandlerName);
  g_object_unref(manager_);
  g_object_unref(view_);
}

InputOrder::Kind InputOrder::kind_of(const GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: return key;
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: return button;
    // WebKit counts clicks itself and sends the page nothing for GDK's double and triple presses.
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL: return ordered;
    default: return other;
  }
}

bool InputOrder::must_wait(Kind kind) const {
  if (kind != key && kind != button) return false;
  int other_kind = kind == key ? button : key;
  return seen_[other_kind] < handed_[other_kind];
}

bool InputOrder::forwarded(const GdkEvent* event) {
  const GdkEventKey& k = event->key;
  auto same = [&](const Sent& s) { return s.type == k.type && s.time == k.time && s.code == k.hardware_keycode; };
  auto found = std::find_if(sent_keys_.begin(), sent_keys_.end(), same);
  if (found == sent_keys_.end()) return false;
  sent_keys_.erase(found);
  return true;
}

void InputOrder::count(const GdkEvent* event, Kind kind) {
  if (kind == key) {
    sent_keys_.push_back({event->key.type, event->key.time, event->key.hardware_keycode});
    if (sent_keys_.size() > kKeysRemembered) sent_keys_.pop_front();
  }
  if (kind == key || kind == button) ++handed_[kind];
}

bool InputOrder::on_event(GdkEvent* event) {
  Kind kind = kind_of(event);
  if (kind == other) return false;
  if (event == replaying_) {
    count(event, kind);
    return false;
  }
  if (kind == key && forwarded(event)) return false;
  if (held_.empty() && !must_wait(kind)) {
    count(event, kind);
    return false;
  }
  hold(event);
  return true;
}

void InputOrder::hold(GdkEvent* event) {
  if (event->type == GDK_MOTION_NOTIFY && !held_.empty() && held_.back()->type == GDK_MOTION_NOTIFY) {
    gdk_event_free(held_.back());
    held_.pop_back();
  }
  held_.push_back(gdk_event_copy(event));
  if (held_.size() > kMostHeld) {
    forget_unanswered();
    return;
  }
  if (!limit_source_) arm_limit();
}

void InputOrder::on_seen(bool is_key) {
  int kind = is_key ? key : button;
  if (seen_[kind] < handed_[kind]) ++seen_[kind];
  if (held_.empty()) return;
  disarm_limit();  // the page answers: the limit counts from its latest answer
  release();
}

void InputOrder::forget_unanswered() {
  seen_[key] = handed_[key];
  forget_unanswered_buttons();
}

void InputOrder::forget_unanswered_buttons() {
  seen_[button] = handed_[button];
  release();
}

// In order, as far as the page has caught up. An event handed over may run GTK's loop (a menu
// or a dialog of the page): the handler then sees input of its own, which waits behind the rest.
void InputOrder::release() {
  if (releasing_) return;
  releasing_ = true;
  while (!held_.empty() && !must_wait(kind_of(held_.front()))) {
    GdkEvent* event = held_.front();
    held_.pop_front();
    if (gtk_widget_get_realized(GTK_WIDGET(view_))) {
      GdkEvent* outer = std::exchange(replaying_, event);
      gtk_widget_event(GTK_WIDGET(view_), event);
      replaying_ = outer;
    }
    gdk_event_free(event);
  }
  releasing_ = false;
  if (held_.empty())
    disarm_limit();
  else if (!limit_source_)
    arm_limit();
}

void InputOrder::arm_limit() {
  limit_source_ = g_timeout_add(static_cast<guint>(kInputAnswerLimit.count()), on_limit, this);
}

void InputOrder::disarm_limit() {
  if (limit_source_) g_source_remove(limit_source_);
  limit_source_ = 0;
}

int InputOrder::on_limit(void* self) {
  auto* order = static_cast<InputOrder*>(self);
  order->limit_source_ = 0;
  order->forget_unanswered();
  return G_SOURCE_REMOVE;
}

}  // namespace tessivane::shell::gtk
