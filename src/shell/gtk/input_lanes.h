#pragma once
// The bookkeeping of InputOrder (input_order.h), apart from GTK so that its rules can be read and
// tested on their own. An event travels one of WebKit's lanes: keys and pointer events each have a
// queue there that sends the web process one event at a time, the next once the one before is
// answered; touch likewise. The wheel's events take a path of their own with nothing to pace.
//
// The rule: an event goes to WebKit only while WebKit holds no unanswered event of its lane, so
// that WebKit sends it on at once, and only when nothing waits ahead of it here. What waits here
// goes on in the order it came, each event as soon as its lane is free.

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace tessivane::shell::gtk {

enum class Lane { key = 0, pointer = 1, touch = 2, wheel = 3 };
inline constexpr std::size_t kPacedLanes = 3;  // every lane but the wheel's

template <class Event>
class InputLanes {
 public:
  struct Waiting {
    Event event;
    Lane lane;
  };

  // Whether an event on `lane` that arrives now may go to WebKit at once.
  bool may_pass(Lane lane) const { return waiting_.empty() && free(lane); }
  void wait(Event event, Lane lane) { waiting_.push_back({event, lane}); }

  // The first waiting event, taken off the queue, when its lane is free; nothing otherwise.
  std::optional<Waiting> next() {
    if (waiting_.empty() || !free(waiting_.front().lane)) return std::nullopt;
    Waiting first = waiting_.front();
    waiting_.pop_front();
    return first;
  }

  // The event went to WebKit: its lane is busy until the web process has answered it.
  void passed(Lane lane) {
    if (lane != Lane::wheel) busy_[index(lane)] = true;
  }
  void answered(Lane lane) {
    if (lane != Lane::wheel) busy_[index(lane)] = false;
  }
  bool free(Lane lane) const { return lane == Lane::wheel || !busy_[index(lane)]; }

  // The latest waiting event, for one that replaces it (the pointer's newest place).
  Waiting* last() { return waiting_.empty() ? nullptr : &waiting_.back(); }
  void drop_last() { waiting_.pop_back(); }
  std::size_t waiting() const { return waiting_.size(); }
  // Everything waiting, in order, taken off the queue.
  std::deque<Waiting> take_all() { return std::exchange(waiting_, {}); }

 private:
  static std::size_t index(Lane lane) { return static_cast<std::size_t>(lane); }

  std::deque<Waiting> waiting_;
  bool busy_[kPacedLanes] = {false, false, false};
};

}  // namespace tessivane::shell::gtk
