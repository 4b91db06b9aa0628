#include "shell/gtk/input_order.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace tessivane::shell::gtk {

namespace {

// The event GDK is dispatching from the display now; every other event that reaches the view is
// one that GTK or WebKit made or handed back.
GdkEvent* display_event = nullptr;

void on_display_event(GdkEvent* event, gpointer) {
  GdkEvent* outer = std::exchange(display_event, event);
  gtk_main_do_event(event);
  display_event = outer;
}

// After gtk_init, which installs gtk_main_do_event itself as GDK's handler.
void watch_display_events() {
  static const bool watching = [] {
    gdk_event_handler_set(on_display_event, nullptr, nullptr);
    return true;
  }();
  (void)watching;
}

// A request the web process answers in turn with its input; its reply says that everything on
// `lane` handed before it has been answered.
struct AnswerRequest {
  InputOrder* order;
  Lane lane;
  std::uint64_t serial;
};

// The web process answers pointer motion only once it has drawn the next frame, so that motion
// goes no faster than the screen shows it. What follows motion asks for its answer after a frame.
constexpr const char* kAfterFrame = "await new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));";
constexpr const char* kOwnWorld = "tessivane-input-order";  // none of the page's scripts run there

void answered(AnswerRequest* data, GError* error) {
  std::unique_ptr<AnswerRequest> request(data);
  // Any other failure (the web process gone, the page closed) also leaves nothing to wait for.
  bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (!cancelled) request->order->on_answer(request->lane, request->serial);
}

void on_command_reply(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
  answered(static_cast<AnswerRequest*>(data), error);
}

void on_frame_reply(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  answered(static_cast<AnswerRequest*>(data), error);
}

bool is_motion(const GdkEvent* event) {
  return event->type == GDK_MOTION_NOTIFY || event->type == GDK_ENTER_NOTIFY || event->type == GDK_LEAVE_NOTIFY;
}

// The one list of the pointer's presses: a plain press, then the double and triple press that GDK
// sends after it.
bool is_counted_press(const GdkEvent* event) {
  return event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
}

bool is_press(const GdkEvent* event) { return event->type == GDK_BUTTON_PRESS || is_counted_press(event); }

Kind kind_of(const GdkEvent* event) {
  if (event->type == GDK_MOTION_NOTIFY) return Kind::motion;
  if (is_counted_press(event)) return Kind::counted_press;
  return is_press(event) ? Kind::press : Kind::other;
}

std::optional<Lane> lane_of(const GdkEvent* event) {
  if (is_press(event)) return Lane::pointer;
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: return Lane::key;
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_ENTER_NOTIFY:  // WebKit turns crossing into pointer motion of its own
    case GDK_LEAVE_NOTIFY: return Lane::pointer;
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: return Lane::touch;
    case GDK_SCROLL: return Lane::wheel;
    default: return std::nullopt;
  }
}

bool same_key(const GdkEvent* a, const GdkEvent* b) {
  return a && a->type == b->type && a->key.time == b->key.time && a->key.hardware_keycode == b->key.hardware_keycode &&
         a->key.state == b->key.state;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<InputOrder*>(self)->on_new_document();
}

gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer self) {
  return static_cast<InputOrder*>(self)->on_event(event) ? TRUE : FALSE;
}

void on_view_event_after(GtkWidget*, GdkEvent* event, gpointer self) {
  static_cast<InputOrder*>(self)->on_event_done(event);
}

void on_view_mapped(GtkWidget*, gpointer self) { static_cast<InputOrder*>(self)->on_shown(); }

void on_view_unrealized(GtkWidget*, gpointer self) { static_cast<InputOrder*>(self)->on_unrealized(); }

}  // namespace

// WebKit hands an unhandled key back as a copy of its own, after the web process has answered it.
bool is_handed_back(const GdkEvent* event, const GdkEvent* dispatching) {
  if (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) return false;
  return event != dispatching && !same_key(dispatching, event);
}

InputOrder::InputOrder(WebKitWebView* view, std::chrono::milliseconds answer_limit)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), cancellable_(g_cancellable_new()), answer_limit_(answer_limit) {
  watch_display_events();
  g_signal_connect(view_, "event", G_CALLBACK(on_view_event), this);
  g_signal_connect(view_, "event-after", G_CALLBACK(on_view_event_after), this);
  g_signal_connect(view_, "map", G_CALLBACK(on_view_mapped), this);
  g_signal_connect(view_, "unrealize", G_CALLBACK(on_view_unrealized), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

InputOrder::~InputOrder() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  for (unsigned& source : limit_source_)
    if (source) g_source_remove(source);
  if (handing_source_) g_source_remove(handing_source_);
  for (auto& waiting : lanes_.give_up()) gdk_event_free(waiting.event);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

// An event that may pass goes on to WebKit's handlers from GTK itself, so that what they answer
// is what GTK goes on with. It is marked busy before WebKit sees it: an event that runs GTK's loop
// (a dialog of the page) lets in input of its own, which must not pass it.
bool InputOrder::on_event(GdkEvent* event) {
  if (event == handing_) return false;
  std::optional<Lane> lane = lane_of(event);
  if (!lane || is_handed_back(event, display_event)) return false;
  if (!lanes_.may_pass(*lane)) {
    wait(event, *lane);
    return true;
  }
  lanes_.passed(*lane);
  if (*lane != Lane::wheel) passing_.push_back({event, *lane, is_motion(event)});
  return false;
}

// After WebKit has sent the event on: the request then follows it.
void InputOrder::on_event_done(GdkEvent* event) {
  for (auto it = passing_.begin(); it != passing_.end(); ++it) {
    if (it->event != event) continue;
    Passing passing = *it;
    passing_.erase(it);
    ask_for_answer(passing.lane, passing.motion);
    return;
  }
}

void InputOrder::wait(GdkEvent* event, Lane lane) {
  unsigned button = is_press(event) ? event->button.button : 0;
  if (auto dropped = lanes_.wait({gdk_event_copy(event), lane, kind_of(event), button})) gdk_event_free(*dropped);
  if (lanes_.full()) give_up();
}

// A waiting event, to WebKit's own handlers: the view's handler lets the very event being handed
// pass. Nobody is left to hear what they answer: GTK had its answer when the event came.
void InputOrder::hand(GdkEvent* event, Lane lane) {
  lanes_.passed(lane);
  dispatch(event);
  if (lane != Lane::wheel) ask_for_answer(lane, is_motion(event));
}

void InputOrder::dispatch(GdkEvent* event) {
  GdkEvent* outer = std::exchange(handing_, event);
  gtk_widget_event(GTK_WIDGET(view_), event);
  handing_ = outer;
}

// `motion`: the event before it was pointer motion or crossing.
void InputOrder::ask_for_answer(Lane lane, bool motion) {
  auto index = static_cast<std::size_t>(lane);
  auto* request = new AnswerRequest{this, lane, ++serial_[index]};
  bool after_frame = lane == Lane::pointer && motion;
  if (after_frame)
    webkit_web_view_call_async_javascript_function(view_, kAfterFrame, -1, nullptr, kOwnWorld, nullptr, cancellable_,
                                                   on_frame_reply, request);
  else
    webkit_web_view_can_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY, cancellable_, on_command_reply,
                                                request);
  if (lane == Lane::pointer) waiting_for_frame_ = after_frame;
  if (limit_source_[index]) g_source_remove(limit_source_[index]);
  limit_source_[index] = g_timeout_add(
      static_cast<guint>(answer_limit_.count()),
      [](gpointer self) -> gboolean {
        static_cast<InputOrder*>(self)->on_silence();
        return G_SOURCE_REMOVE;
      },
      this);
}

void InputOrder::on_answer(Lane lane, std::uint64_t serial) {
  auto index = static_cast<std::size_t>(lane);
  if (serial != serial_[index]) return;  // an answer given up on, or not the latest request's
  if (limit_source_[index]) g_source_remove(limit_source_[index]);
  limit_source_[index] = 0;
  lanes_.answered(lane);
  schedule_handing();
}

// A frame the old document never draws: what the new one answers comes in turn.
void InputOrder::on_new_document() {
  if (waiting_for_frame_ && !lanes_.free(Lane::pointer)) ask_for_answer(Lane::pointer, false);
}

void InputOrder::on_silence() { give_up(); }

void InputOrder::give_up() {
  for (std::size_t index = 0; index < kPacedLanes; ++index) {
    if (limit_source_[index]) g_source_remove(limit_source_[index]);
    limit_source_[index] = 0;
    ++serial_[index];
  }
  if (!shown()) {  // kept for the view once it can take them, every lane free
    for (std::size_t index = 0; index < kPacedLanes; ++index) lanes_.answered(static_cast<Lane>(index));
    return;
  }
  // WebKit's own queues take them as they would without this.
  for (auto& waiting : lanes_.give_up()) {
    dispatch(waiting.event);
    gdk_event_free(waiting.event);
  }
}

void InputOrder::on_shown() { schedule_handing(); }

// GTK ends an event's way at a view that is no longer realized, without the event's end: what it
// let on is asked for now, so that its lane is freed by the answer or the limit.
void InputOrder::on_unrealized() {
  for (const Passing& passing : std::exchange(passing_, {})) ask_for_answer(passing.lane, passing.motion);
}

// Not from inside the reply: WebKit is then still in the middle of its own message.
void InputOrder::schedule_handing() {
  if (handing_source_ || !lanes_.waiting()) return;
  handing_source_ = g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        auto* order = static_cast<InputOrder*>(self);
        order->handing_source_ = 0;
        order->hand_waiting();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// GTK drops an event for a view that is not on the screen (its window hidden): it waits until the
// view is shown again.
void InputOrder::hand_waiting() {
  if (handing_waiting_) return;
  handing_waiting_ = true;
  while (shown()) {
    auto next = lanes_.next();
    if (!next) break;
    hand(next->event, next->lane);
    gdk_event_free(next->event);
  }
  handing_waiting_ = false;
}

bool InputOrder::shown() const {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
  return gtk_widget_get_realized(GTK_WIDGET(view_)) && window && gdk_window_is_viewable(window);
}

}  // namespace tessivane::shell::gtk
