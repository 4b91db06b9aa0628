#pragma once
// Keys and clicks reach the page in the order the user made them. WebKit hands the page one key
// event at a time, each once the page has answered the one before, and mouse events along a path
// of their own: when the web process is slow, a click made after typing overtakes the keys typed
// before it, and the last letters land in the field the click went to. The view's input passes
// through here first. A key or button event that follows input of the other kind which the page
// has not seen yet waits, and everything after it waits behind it; the page says what it has seen
// from a script that listens before any of its own. A page that stays silent (a key typed into a
// frame, one an input method keeps) holds nothing for long: after a second without an answer
// the waiting input goes on as it would have without this.

#include <chrono>
#include <cstdint>
#include <deque>

typedef union _GdkEvent GdkEvent;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tessivane::shell::gtk {

// How long waiting input goes without a word from the page before it goes on regardless.
inline constexpr std::chrono::milliseconds kInputAnswerLimit{1000};

class InputOrder {
 public:
  // Adds the page's listener to `manager` (application pages only) and watches `view`'s input;
  // keeps its own references to both. A page that posts to the listener's handler itself can at
  // most let input go on sooner, as it would without this.
  InputOrder(WebKitWebView* view, WebKitUserContentManager* manager);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // The view's input, before WebKit's own handlers: true when it waits here.
  bool on_event(GdkEvent* event);
  // The page saw a key (`key`) or a button event.
  void on_seen(bool key);
  // No answer is coming for what was handed over (a new page or web process, the limit): the
  // waiting input goes on. The buttons alone after WebKit's context menu.
  void forget_unanswered();
  void forget_unanswered_buttons();

 private:
  // Keys and buttons are counted; `ordered` input (motion, wheel) only waits behind held input;
  // the rest (crossing, focus) never waits.
  enum Kind { key = 0, button = 1, ordered = 2, other = 3 };
  struct Sent {
    int type = 0;
    std::uint32_t time = 0;
    std::uint16_t code = 0;
  };

  static Kind kind_of(const GdkEvent* event);
  bool must_wait(Kind kind) const;
  bool forwarded(const GdkEvent* event);
  void count(const GdkEvent* event, Kind kind);
  void hold(GdkEvent* event);
  void release();
  void arm_limit();
  void disarm_limit();
  static int on_limit(void* self);

  WebKitWebView* view_;
  WebKitUserContentManager* manager_;
  std::uint64_t handed_[2] = {0, 0};  // key and button events handed to WebKit
  std::uint64_t seen_[2] = {0, 0};    // ... and seen by the page
  std::deque<GdkEvent*> held_;
  std::deque<Sent> sent_keys_;  // the latest key events handed over, to know WebKit's own again
  GdkEvent* replaying_ = nullptr;
  bool releasing_ = false;
  unsigned limit_source_ = 0;
};

}  // namespace tessivane::shell::gtk
