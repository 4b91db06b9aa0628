// The window's input bookkeeping on its own (shell/gtk/input_lanes.h): which event goes to WebKit
// when, for sequences of arrivals and of the web process's answers.

#include "shell/gtk/input_lanes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using tessivane::shell::gtk::InputLanes;
using tessivane::shell::gtk::Lane;

Lane lane_of(char letter) {
  switch (letter) {
    case 'k': return Lane::key;
    case 'p': return Lane::pointer;
    case 't': return Lane::touch;
    default: return Lane::wheel;
  }
}

// Steps apart by spaces: "k1" an event on the key lane arrives (p pointer, t touch, w wheel),
// "!k" the web process answers what the key lane was handed. Answers the events in the order
// they went to WebKit.
std::string handed(const std::string& steps) {
  InputLanes<std::string> lanes;
  std::string out;
  auto hand = [&](const std::string& event, Lane lane) {
    out += (out.empty() ? "" : " ") + event;
    lanes.passed(lane);
  };
  std::istringstream words(steps);
  for (std::string step; words >> step;) {
    if (step[0] == '!') {
      lanes.answered(lane_of(step[1]));
      while (auto next = lanes.next()) hand(next->event, next->lane);
    } else if (lanes.may_pass(lane_of(step[0]))) {
      hand(step, lane_of(step[0]));
    } else {
      lanes.wait(step, lane_of(step[0]));
    }
  }
  return out;
}

TEST(GtkInputLanes, EachEventGoesOnceItsLaneIsFreeAndNothingWaitsAheadOfIt) {
  struct Case {
    const char* what;
    const char* steps;
    const char* handed;
  } cases[] = {
      {"keys one at a time", "k1 k2 k3 !k !k", "k1 k2 k3"},
      {"an unanswered key holds the next", "k1 k2", "k1"},
      {"a click waits behind the keys typed before it", "k1 k2 k3 p1 !k", "k1 k2"},
      {"... and goes once the last of them has gone", "k1 k2 k3 p1 !k !k", "k1 k2 k3 p1"},
      {"a click on a free lane goes at once after a key", "k1 p1 k2", "k1 p1"},
      {"keys after a click wait behind its release", "p1 p2 k1 !k !p", "p1 p2 k1"},
      {"... not before it", "p1 p2 k1 !k", "p1"},
      {"an answer with nothing on its lane changes nothing", "!k k1 k2 !p", "k1"},
      {"the wheel waits behind what waits", "k1 k2 w1 w2 !k", "k1 k2 w1 w2"},
      {"... and for nothing else", "w1 w2 k1 w3", "w1 w2 k1 w3"},
      {"touch has a lane of its own", "t1 t2 k1 !t", "t1 t2 k1"},
      {"a key answered while a click waits lets both on", "k1 p1 p2 k2 !p !k", "k1 p1 p2 k2"},
  };
  for (const Case& c : cases) EXPECT_EQ(handed(c.steps), c.handed) << c.what << ": " << c.steps;
}

TEST(GtkInputLanes, TakingAllEmptiesTheQueueInOrder) {
  InputLanes<int> lanes;
  lanes.passed(Lane::key);
  for (int i = 0; i < 3; ++i) lanes.wait(i, i == 1 ? Lane::pointer : Lane::key);
  auto all = lanes.take_all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].event, 0);
  EXPECT_EQ(all[2].event, 2);
  EXPECT_EQ(lanes.waiting(), 0u);
  EXPECT_FALSE(lanes.may_pass(Lane::key));  // the key WebKit holds is still unanswered
  EXPECT_TRUE(lanes.may_pass(Lane::pointer));
}

}  // namespace
