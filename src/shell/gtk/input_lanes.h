#pragma once
// The bookkeeping of InputOrder (input_order.h), apart from GTK so that its rules can be read and
// tested on their own. An event travels one of WebKit's lanes: keys and pointer events each have a
// queue there that sends the web process one event at a time, the next once the one before is
// answered; touch likewise. The wheel's events take a path of their own with nothing to pace.
//
// The rules:
// - An event goes to WebKit only while WebKit holds no unanswered event of its lane, so that
//   WebKit sends it on at once, and only when nothing waits ahead of it here. What waits here goes
//   on in the order it came, each event as soon as its lane is free. The wheel waits behind what
//   waits here but for nothing else.
// - Waiting motion keeps only the pointer's latest place: motion that comes right behind waiting
//   motion replaces it.
// - A waiting plain press that is followed by its double or triple press is dropped: GDK sends the
//   plain press first, and WebKit drops one it sees so followed in GDK's queue.
// - When WebKit answers nothing for too long, or too much waits, pacing is given up: everything
//   waiting goes on at once, in order, and every lane counts as answered.

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace tessivane::shell::gtk {

enum class Lane { key = 0, pointer = 1, touch = 2, wheel = 3 };
inline constexpr std::size_t kPacedLanes = 3;  // every lane but the wheel's

// What the waiting queue's rules need to know of an event besides its lane.
enum class Kind { other, motion, press, counted_press };  // counted: a double or triple press

// Past this many waiting events pacing is given up, so that a web process that never answers
// holds a bounded amount of input here.
inline constexpr std::size_t kMostWaiting = 8192;

template <class Event>
class InputLanes {
 public:
  struct Waiting {
    Event event;
    Lane lane;
    Kind kind = Kind::other;
    unsigned button = 0;  // of a press
  };

  // Whether an event on `lane` that arrives now may go to WebKit at once.
  bool may_pass(Lane lane) const { return waiting_.empty() && free(lane); }

  // Queues an event that may not pass. Answers the waiting event it makes redundant, taken off the
  // queue, for its owner to let go of.
  std::optional<Event> wait(Waiting arrived) {
    std::optional<Event> dropped;
    if (!waiting_.empty() && replaces(arrived, waiting_.back())) {
      dropped = waiting_.back().event;
      waiting_.pop_back();
    }
    waiting_.push_back(arrived);
    return dropped;
  }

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

  // Pacing given up: every lane free, everything waiting taken off the queue, in order, for WebKit
  // to have at once.
  std::deque<Waiting> give_up() {
    for (bool& busy : busy_) busy = false;
    return std::exchange(waiting_, {});
  }
  bool full() const { return waiting_.size() >= kMostWaiting; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  static std::size_t index(Lane lane) { return static_cast<std::size_t>(lane); }
  static bool replaces(const Waiting& arrived, const Waiting& last) {
    if (arrived.kind == Kind::motion) return last.kind == Kind::motion;
    return arrived.kind == Kind::counted_press && last.kind == Kind::press && last.button == arrived.button;
  }

  std::deque<Waiting> waiting_;
  bool busy_[kPacedLanes] = {false, false, false};
};

}  // namespace tessivane::shell::gtk
