// The test shell's bound on open connections: what it gives up to make room, and what it keeps.
#include "app/test_shell/connection_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tessivane::app::ConnectionTable;

TEST(ConnectionTable, GivesUpTheOldestNotAdmittedAndNeverAnAdmittedOne) {
  ConnectionTable table(3);
  std::vector<std::string> closed;
  auto add = [&](std::string name) { return table.add([&closed, name] { closed.push_back(name); }); };

  auto a = add("a");
  auto b = add("b");
  auto c = add("c");
  ASSERT_TRUE(a && b && c);
  table.admit(*a);
  EXPECT_TRUE(closed.empty());

  // Full: the oldest that never showed the secret goes, not the older admitted one.
  auto d = add("d");
  ASSERT_TRUE(d);
  EXPECT_EQ(closed, (std::vector<std::string>{"b"}));
  table.admit(*d);
  ASSERT_TRUE(add("e"));
  EXPECT_EQ(closed, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(table.size(), 3u);

  // Every place admitted but e's: e goes; once e is admitted too, a newcomer finds no room.
  auto f = add("f");
  ASSERT_TRUE(f);
  EXPECT_EQ(closed, (std::vector<std::string>{"b", "c", "e"}));
  table.admit(*f);
  EXPECT_FALSE(add("g"));
  EXPECT_EQ(closed.size(), 3u);

  // A place freed by a connection that ended is taken without closing anyone.
  table.remove(*a);
  EXPECT_TRUE(add("h"));
  EXPECT_EQ(closed.size(), 3u);
  // Removing what is already gone changes nothing.
  table.remove(*a);
  EXPECT_EQ(table.size(), 3u);
}

}  // namespace
