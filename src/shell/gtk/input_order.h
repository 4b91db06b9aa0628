#pragma once
// Keys and clicks reach the page in the order the user made them, at any speed, typed with no
// delay at all included. WebKit sends the web process one key event at a time, the next once the
// one before is answered, and pointer events the same way on a queue of their own; both travel
// one connection, whose messages the web process's main thread handles in turn. So when the web
// process is slow, input waiting in one of WebKit's queues is overtaken by input of the other
// kind: a click made after typing lands before the last keys, which then go into the field the
// click went to.
//
// The view's input passes through here before WebKit's own handlers. What this guarantees:
// - A key or pointer event (press, release, double and triple press, motion, crossing) and a
//   touch event goes to WebKit only while WebKit holds no unanswered event of its kind, and only
//   behind everything that waits here, in the order it came. WebKit therefore sends each one on
//   at once, and the web process gets keys and pointer events in the user's order.
// - An event counts as answered once the reply to a request sent to the web process after it
//   has come: the web process handles its messages in turn and answers them in that order. The
//   request is an editing command's state; after pointer motion (and crossing, which WebKit turns
//   into motion), which the web process answers only once it has drawn its next frame, it is a
//   script in a world of its own that answers after that frame.
// - Nothing the page's script hears, says or leaves out plays a part: a press on a disabled
//   control, a key typed into a frame or one the page ignores waits for the web process alone.
// - A key WebKit leaves unhandled and hands back to GTK passes at once and is never taken for
//   new input: new input is the very event GDK is dispatching from the display.
// - Waiting motion keeps only the pointer's latest place; a plain press that GDK follows with its
//   double or triple press is dropped, as WebKit drops one it sees so followed in GDK's queue.
// - The wheel waits behind what waits here but for nothing else (the web process takes it on
//   another path). Focus and other events never wait.
// - Nothing is lost while the view lives. Past kMostWaiting waiting events, or when the web
//   process answers nothing for kAnswerLimit, the waiting input goes to WebKit at once, in order,
//   and WebKit's own queues take it as they would without this.
// Not shown on a display here: touch (the test display has no touch device) and input methods
// that answer keys later (none runs there).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "shell/gtk/input_lanes.h"

typedef union _GdkEvent GdkEvent;
typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

namespace tessivane::shell::gtk {

inline constexpr std::chrono::milliseconds kAnswerLimit{5000};
inline constexpr std::size_t kMostWaiting = 8192;

class InputOrder {
 public:
  // Watches `view`'s input and keeps its own reference to it.
  explicit InputOrder(WebKitWebView* view);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // The view's input, before WebKit's own handlers: true when it is taken here (it waits, or it
  // has been handed to WebKit and WebKit took it).
  bool on_event(GdkEvent* event);
  // The web process has answered everything on `lane` handed before the request numbered `serial`.
  void on_answer(Lane lane, std::uint64_t serial);
  // No answer within kAnswerLimit on `lane`.
  void on_silence(Lane lane);
  // The view shows a new document.
  void on_new_document();

 private:
  static std::optional<Lane> lane_of(const GdkEvent* event);
  bool handed_back(const GdkEvent* event) const;
  void wait(GdkEvent* event, Lane lane);
  bool hand(GdkEvent* event, Lane lane);
  void ask_for_answer(Lane lane, bool after_frame);
  void hand_waiting();
  void hand_all_waiting();
  void dispatch(GdkEvent* event);
  void schedule_handing();

  WebKitWebView* view_;
  GCancellable* cancellable_;
  InputLanes<GdkEvent*> lanes_;  // the waiting events are copies, owned here
  GdkEvent* handing_ = nullptr;  // the event being handed to WebKit now
  bool handing_waiting_ = false;
  bool waiting_for_frame_ = false;  // the pointer lane's latest request is answered after a frame
  unsigned handing_source_ = 0;
  std::uint64_t serial_[kPacedLanes] = {0, 0, 0};  // of each lane's latest request
  unsigned limit_source_[kPacedLanes] = {0, 0, 0};
  struct LaneTag {
    InputOrder* order;
    Lane lane;
  };
  LaneTag lane_tags_[kPacedLanes];  // what each lane's limit names
};

}  // namespace tessivane::shell::gtk
