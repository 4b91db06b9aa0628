#pragma once
// Keys and clicks reach the page in the order the user made them, at any speed, typed with no
// delay at all included. WebKit sends the web process one key event at a time, the next once the
// one before is answered, and pointer events the same way on a queue of their own; both travel
// one connection, whose messages the web process's main thread handles in turn. So when the web
// process is slow, input waiting in one of WebKit's queues is overtaken by input of the other
// kind: a click made after typing lands before the last keys, which then go into the field the
// click went to.
//
// The view's input passes through here before WebKit's own handlers, and goes on to them by the
// rules of InputLanes (input_lanes.h). What this adds to them:
// - The lanes: keys; pointer presses, releases, motion and crossing; touch; the wheel. Focus and
//   other events never wait.
// - An event counts as answered once the reply to a request sent to the web process after it
//   has come: the web process handles its messages in turn and answers them in that order. The
//   request is an editing command's state; after pointer motion (and crossing, which WebKit turns
//   into motion), which the web process answers only once it has drawn its next frame, it is a
//   script in a world of its own that answers after that frame. A reply that is an error (the web
//   process gone) answers as well; a new document asks again, as the old one draws no frame.
// - Nothing the page's script hears, says or leaves out plays a part: a press on a disabled
//   control, a key typed into a frame or one the page ignores waits for the web process alone.
// - A key WebKit leaves unhandled and hands back to GTK passes at once and is never taken for
//   new input: new input is the very event GDK is dispatching from the display.
// - Pacing is given up when the web process answers nothing for the answer limit.
// - Nothing is lost while the view lives: what waits while the view is not on the screen (its
//   window hidden) goes on once it is shown again.
// Not shown on a display here: touch (the test display has no touch device) and input methods
// that answer keys later (none runs there).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/gtk/input_lanes.h"

typedef union _GdkEvent GdkEvent;
typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

namespace tessivane::shell::gtk {

// How long the web process may answer nothing before pacing is given up.
inline constexpr std::chrono::milliseconds kAnswerLimit{5000};

// Whether `event`, reaching the view while GDK dispatches `dispatching` from the display (null:
// nothing), is a key that GTK or WebKit made or handed back rather than new input. GTK hands the
// view a copy of the display's event under a grab: a key of the same time is that one.
bool is_handed_back(const GdkEvent* event, const GdkEvent* dispatching);

class InputOrder {
 public:
  // Watches `view`'s input and keeps its own reference to it.
  explicit InputOrder(WebKitWebView* view, std::chrono::milliseconds answer_limit = kAnswerLimit);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // The view's input, before WebKit's own handlers: true when it waits here, false when it goes
  // on to them now (GTK then goes on with what they answer).
  bool on_event(GdkEvent* event);
  // The view's handlers are done with `event`.
  void on_event_done(GdkEvent* event);
  // The web process has answered everything on `lane` handed before the request numbered `serial`.
  void on_answer(Lane lane, std::uint64_t serial);
  // No answer within the answer limit.
  void on_silence();
  // The view shows a new document.
  void on_new_document();
  // The view is on the screen again; it is no longer realized.
  void on_shown();
  void on_unrealized();

 private:
  struct Passing {
    const GdkEvent* event;  // only to know it by
    Lane lane;
    bool motion;
  };

  void wait(GdkEvent* event, Lane lane);
  void hand(GdkEvent* event, Lane lane);
  void dispatch(GdkEvent* event);  // to WebKit's handlers, past the view's own
  void ask_for_answer(Lane lane, bool motion);
  void hand_waiting();
  void give_up();
  void schedule_handing();
  bool shown() const;  // GTK gives the view events only then

  WebKitWebView* view_;
  GCancellable* cancellable_;
  std::chrono::milliseconds answer_limit_;
  InputLanes<GdkEvent*> lanes_;   // the waiting events are copies, owned here
  GdkEvent* handing_ = nullptr;   // the waiting event being handed to WebKit now
  std::vector<Passing> passing_;  // events let on to WebKit whose handlers have not finished
  bool handing_waiting_ = false;
  bool waiting_for_frame_ = false;  // the pointer lane's latest request is answered after a frame
  unsigned handing_source_ = 0;
  std::uint64_t serial_[kPacedLanes] = {0, 0, 0};  // of each lane's latest request
  unsigned limit_source_[kPacedLanes] = {0, 0, 0};
};

}  // namespace tessivane::shell::gtk
