// The window's input bookkeeping on its own (shell/gtk/input_lanes.h): which event goes to WebKit
// when, for sequences of arrivals, of the web process's answers and of giving up.

#include "shell/gtk/input_lanes.h"

#include <gtest/gtest.h>

#include <span>
#include <sstream>
#include <string>

namespace {

using tessivane::shell::gtk::InputLanes;
using tessivane::shell::gtk::Kind;
using tessivane::shell::gtk::Lane;

using Lanes = InputLanes<std::string>;

// An arriving event by its name's first letter: k a key, p a pointer release, m pointer motion,
// b a plain press and d a double press of the button its second letter names, t touch, w wheel.
Lanes::Waiting arrival(const std::string& name) {
  unsigned button = static_cast<unsigned>(name[1] - '0');
  switch (name[0]) {
    case 'k': return {name, Lane::key};
    case 'p': return {name, Lane::pointer};
    case 'm': return {name, Lane::pointer, Kind::motion};
    case 'b': return {name, Lane::pointer, Kind::press, button};
    case 'd': return {name, Lane::pointer, Kind::counted_press, button};
    case 't': return {name, Lane::touch};
    default: return {name, Lane::wheel};
  }
}

// Steps apart by spaces: an event's name (see arrival) for its arrival, "!k" the web process
// answers what the key lane was handed (!p the pointer's, !t touch's), "~" pacing given up. What
// goes to WebKit, in order.
std::string handed(const std::string& steps) {
  Lanes lanes;
  std::string out;
  auto hand = [&](const std::string& event) { out += (out.empty() ? "" : " ") + event; };
  std::istringstream words(steps);
  for (std::string step; words >> step;) {
    if (step == "~") {
      for (const auto& waiting : lanes.give_up()) hand(waiting.event);
    } else if (step[0] == '!') {
      lanes.answered(arrival(step.substr(1) + "0").lane);
      while (auto next = lanes.next()) hand(next->event), lanes.passed(next->lane);
    } else if (auto event = arrival(step); lanes.may_pass(event.lane)) {
      hand(step), lanes.passed(event.lane);
    } else {
      lanes.wait(event);
    }
  }
  return out;
}

struct Case {
  const char* what;
  const char* steps;
  const char* handed;  // what goes to WebKit, in order
};

void expect_handed(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(handed(c.steps), c.handed) << c.what << ": " << c.steps;
}

TEST(GtkInputLanes, EachEventGoesOnceItsLaneIsFreeAndNothingWaitsAheadOfIt) {
  const Case cases[] = {
      {"keys one at a time", "k1 k2 k3 !k !k", "k1 k2 k3"},
      {"an unanswered key holds the next", "k1 k2", "k1"},
      {"a click waits behind the keys typed before it", "k1 k2 k3 b1 !k", "k1 k2"},
      {"... and goes once the last of them has gone", "k1 k2 k3 b1 !k !k", "k1 k2 k3 b1"},
      {"a click on a free lane goes at once after a key", "k1 b1 k2", "k1 b1"},
      {"keys after a click wait behind its release", "b1 p1 k1 !k !p", "b1 p1 k1"},
      {"... not before it", "b1 p1 k1 !k", "b1"},
      {"an answer with nothing on its lane changes nothing", "!k k1 k2 !p", "k1"},
      {"the wheel waits behind what waits", "k1 k2 w1 w2 !k", "k1 k2 w1 w2"},
      {"... and for nothing else", "w1 w2 k1 w3", "w1 w2 k1 w3"},
      {"touch has a lane of its own", "t1 t2 k1 !t", "t1 t2 k1"},
      {"a key answered while a click waits lets both on", "k1 b1 p1 k2 !p !k", "k1 b1 p1 k2"},
  };
  expect_handed(cases);
}

TEST(GtkInputLanes, WaitingInputKeepsWhatTheUserMeant) {
  const Case cases[] = {
      {"waiting motion keeps only the pointer's latest place", "m1 m2 m3 m4 !p", "m1 m4"},
      {"... and motion after a press is kept", "m1 b1 m2 !p !p", "m1 b1 m2"},
      {"... as is motion apart from motion", "k1 m1 k2 m2 !k !p", "k1 m1 k2 m2"},
      {"a plain press followed by its double press goes as the double press", "b1 p1 b1 d1 !p !p", "b1 p1 d1"},
      {"... not when another button made it", "b1 p1 b3 d1 !p !p !p", "b1 p1 b3 d1"},
      {"... nor when a release comes between them", "b1 b2 p2 d2 !p !p !p", "b1 b2 p2 d2"},
  };
  expect_handed(cases);
}

// Given up when the web process answers nothing for too long: what waits goes at once, and every
// lane is free again, whichever of them stayed silent.
TEST(GtkInputLanes, GivingUpLetsEverythingOnAndFreesEveryLane) {
  const Case cases[] = {
      {"what waits goes at once, in order", "k1 k2 b1 k3 ~", "k1 k2 b1 k3"},
      {"every busy lane is free after it", "k1 b1 k2 p1 ~ k3 p2 t1", "k1 b1 k2 p1 k3 p2 t1"},
      {"... and paced again after that", "k1 ~ k2 k3 !k", "k1 k2 k3"},
      {"... not before the answer", "k1 ~ k2 k3", "k1 k2"},
  };
  expect_handed(cases);
}

TEST(GtkInputLanes, TooMuchWaitingIsFull) {
  Lanes lanes;
  lanes.passed(Lane::key);
  for (std::size_t i = 0; i + 1 < tessivane::shell::gtk::kMostWaiting; ++i) lanes.wait({"k", Lane::key});
  EXPECT_FALSE(lanes.full());
  lanes.wait({"k", Lane::key});
  EXPECT_TRUE(lanes.full());
  EXPECT_EQ(lanes.give_up().size(), tessivane::shell::gtk::kMostWaiting);
  EXPECT_TRUE(lanes.may_pass(Lane::key));
}

}  // namespace
