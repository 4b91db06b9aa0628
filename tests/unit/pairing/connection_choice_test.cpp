/*
 * Checks make_room, which looks at the held connections, the newcomer's peer address and the caps,
 * and decides whether the newcomer is admitted and, if so, which held connection it gives up, by
 * index. The table sets out the order of choice step by step. A body kept as long as crowded_body
 * goes first, then idle connections, then the busiest address's connections. At equal shares a
 * body goes before a head, and among equals the oldest goes. Connections being handled are never
 * given up.
 */
#include "pairing/connection_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessivane::pairing {
namespace {

using enum ConnectionStage;
using namespace std::chrono_literals;

struct Case {
  const char* name;
  const char* newcomer;
  bool admit;
  // An index into held, or nullopt when nothing is given up, whether because there was room or
  // because the newcomer was turned away.
  std::optional<std::size_t> give_up;
  std::vector<HeldConnection> held;
};

TEST(MakeRoom, GivesUpOnlyWhatWaitsOnItsPeerInItsOrder) {
  // Four at once, two from one address, a body kept for 3 s once room must be made; "p" is the phone.
  const ConnectionCaps caps{.total = 4, .per_peer = 2, .crowded_body = 3s};
  // The third value in each held entry orders by age, a smaller value being older: "all else
  // equal, the oldest" picks index 1 from 5, 3, 4, 9. The optional fourth value is how long a body
  // has been kept, and 3000ms reaches the 3 s crowded_body while 2999ms does not.
  const Case cases[] = {
      {"room left", "p", true, std::nullopt, {{"a", handling, 0}, {"b", handling, 1}}},
      {"a peer at its cap gives up its own, idle first", "a", true, 1,
       {{"a", head, 0}, {"a", idle, 1}, {"b", idle, 2}}},
      {"a peer at its cap whose requests are all handled takes nobody else's", "a", false, std::nullopt,
       {{"a", handling, 0}, {"a", handling, 1}, {"b", idle, 2}}},
      {"idle goes first of all, even from the smaller share", "p", true, 3,
       {{"a", head, 0}, {"a", delivering, 1}, {"b", head, 2}, {"c", idle, 3}}},
      {"then the busiest address, its oldest first", "p", true, 1,
       {{"b", head, 0}, {"a", head, 1}, {"a", head, 2}, {"c", delivering, 3}}},
      {"at equal shares an unread answer goes first", "p", true, 2,
       {{"a", body, 0}, {"b", head, 1}, {"c", delivering, 2}, {"d", body, 3}}},
      {"then an address's further body, then a head, whatever their age", "p", true, 3,
       {{"a", head, 0}, {"a", body, 1}, {"b", body, 2}, {"b", body, 5}}},
      {"all else equal, the oldest", "p", true, 1, {{"a", head, 5}, {"b", head, 3}, {"c", head, 4}, {"d", head, 9}}},
      {"a request being handled is never given up, not even by the busiest address", "p", true, 2,
       {{"a", handling, 0}, {"a", handling, 1}, {"b", head, 2}, {"c", handling, 3}}},
      {"a peer at its cap gives up a further body of its own, never its oldest", "a", true, 0,
       {{"a", body, 3}, {"a", body, 0}, {"b", body, 1}, {"c", body, 2}}},
      {"one body of each address and nothing else: the newcomer is turned away", "p", false, std::nullopt,
       {{"a", body, 0}, {"b", body, 1}, {"c", body, 2}, {"d", body, 3}}},
      {"every request handled: the newcomer is turned away", "p", false, std::nullopt,
       {{"a", handling, 0}, {"b", handling, 1}, {"c", handling, 2}, {"d", handling, 3}}},
      {"a body kept as long as a full page keeps one goes first of all, its address's only one or not", "p", true,
       3, {{"a", idle, 0}, {"b", head, 1}, {"b", body, 2, 2999ms}, {"c", body, 3, 3000ms}}},
      {"bodies all within that time are all kept: the newcomer is turned away", "p", false, std::nullopt,
       {{"a", body, 0, 2999ms}, {"b", body, 1, 2999ms}, {"c", body, 2}, {"d", body, 3}}},
  };
  for (const auto& c : cases) {
    // Every case uses the same caps, so a case differs from the others only in its held list and
    // its newcomer.
    auto room = make_room(c.held, c.newcomer, caps);
    EXPECT_EQ(room.admit, c.admit) << c.name;
    EXPECT_EQ(room.give_up, c.give_up) << c.name;
  }
}

}  // namespace
}  // namespace tessivane::pairing
