/*
 * Walks the flat list that describes the category tree and checks its counts and the text of its
 * leaves. Group and End entries work like brackets, so the tests follow the nesting with a depth
 * counter or a stack of names.
 */
#include "core/log_categories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldrin::log {
namespace {

TEST(LogCategories, TreeHas97LeavesAnd13Groups) {
  int leaves = 0, groups = 0, depth = 0;
  for (const CategoryEntry& entry : GetCategoryTree()) {
    if (entry.kind == CategoryEntry::Kind::Leaf) ++leaves;
    if (entry.kind == CategoryEntry::Kind::Group) ++groups, ++depth;
    if (entry.kind == CategoryEntry::Kind::End) --depth;
    // An End without an open group would make the depth negative; the final check for 0 catches a
    // group left open.
    ASSERT_GE(depth, 0);
  }
  EXPECT_EQ(leaves, 97);
  EXPECT_EQ(groups, 13);
  EXPECT_EQ(depth, 0);
}

// The text each leaf writes is its key below "logging", built from the
// names of the groups around it.
TEST(LogCategories, EveryLeafTextIsItsDottedPath) {
  std::vector<std::string> path;
  for (const CategoryEntry& entry : GetCategoryTree()) {
    if (entry.kind == CategoryEntry::Kind::Group) path.push_back(entry.name);
    if (entry.kind == CategoryEntry::Kind::End) {
      // Each End must carry the name of the innermost open group, which also guards the pop below.
      ASSERT_EQ(path.back(), entry.name);
      path.pop_back();
    }
    if (entry.kind != CategoryEntry::Kind::Leaf) continue;
    std::string expected;
    for (const std::string& group : path) expected += group + ".";
    expected += entry.name;
    EXPECT_EQ(entry.category->text, expected);
  }
  EXPECT_STREQ(categories.dm.trace.buffered.text, "dm.trace.buffered");
  EXPECT_STREQ(categories.protobuf.text, "protobuf");
}

TEST(LogCategories, SimulationHolds17LeavesFiveOfThemInPathfinder) {
  int inSimulation = 0, inPathfinder = 0;
  std::vector<std::string> path;
  for (const CategoryEntry& entry : GetCategoryTree()) {
    if (entry.kind == CategoryEntry::Kind::Group) path.push_back(entry.name);
    if (entry.kind == CategoryEntry::Kind::End) path.pop_back();
    // Counts leaves at any depth below simulation, while pathfinder counts only those directly
    // inside it.
    if (entry.kind != CategoryEntry::Kind::Leaf || path.empty() || path[0] != "simulation")
      continue;
    ++inSimulation;
    if (path.size() == 2 && path[1] == "pathfinder") ++inPathfinder;
  }
  EXPECT_EQ(inSimulation, 17);
  EXPECT_EQ(inPathfinder, 5);
}

}  // namespace
}  // namespace veldrin::log
