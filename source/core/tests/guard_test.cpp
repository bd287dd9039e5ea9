/*
 * Checks that a Guard runs its callbacks exactly once, in insertion order, and that moving hands
 * them over without running them early. The fixture's callbacks add their names to a shared list,
 * so a test reads the order and number of runs from it. Further tests cover the ids and the log
 * line written on destruction.
 */
#include "core/guard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/tests/log_file.h"

namespace veldrin::core {
namespace {

class GuardTest : public ::testing::Test {
 protected:
  // The callback keeps a pointer to the fixture, so the guard holding it must not outlive the
  // test.
  std::function<void()> Record(const std::string& name) {
    return [this, name] { calls_.push_back(name); };
  }
  std::vector<std::string> calls_;
};

TEST_F(GuardTest, DestroyingRunsCallbacksOnceInInsertionOrder) {
  {
    Guard guard(Record("a"));
    Guard b(Record("b")), c(Record("c"));
    // Appending empties b even without a move, so its callback cannot run a second time when b is
    // destroyed.
    guard += b;
    guard += std::move(c);
    EXPECT_TRUE(b.Empty());
    EXPECT_TRUE(calls_.empty());
  }
  EXPECT_EQ(calls_, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(GuardTest, MoveConstructionHandsOnWithANewId) {
  Guard original(Record("a"));
  Guard moved(std::move(original));
  EXPECT_TRUE(original.Empty());
  EXPECT_GT(moved.GetId(), original.GetId());
  original.Clear();
  EXPECT_TRUE(calls_.empty());
  moved.Clear();
  moved.Clear();
  EXPECT_EQ(calls_, (std::vector<std::string>{"a"}));
}

TEST_F(GuardTest, MoveAssignmentRunsTheOldCallbacksFirst) {
  Guard a(Record("a")), b(Record("b"));
  const uint32_t idA = a.GetId(), idB = b.GetId();
  a = std::move(b);
  EXPECT_EQ(calls_, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(a.GetId(), idA);
  EXPECT_EQ(b.GetId(), idB);
  Guard& self = a;
  // Assigning a guard to itself must neither run nor lose its callback: the count stays 1 here,
  // and "b" still runs on the Clear below.
  a = std::move(self);
  EXPECT_EQ(calls_.size(), 1u);
  a.Clear();
  EXPECT_EQ(calls_, (std::vector<std::string>{"a", "b"}));
}

TEST(Guard, IdsRiseStrictlyAcrossThreads) {
  std::vector<std::vector<uint32_t>> ids(4);
  std::vector<std::thread> threads;
  for (auto& list : ids) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i) list.push_back(Guard().GetId());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (const auto& list : ids) {
    // Ids rise within each thread; the set below then shows that no two threads shared one.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 4000u);
}

TEST(Guard, DestructionIsLoggedFromLevelFive) {
  testing::LogFile file;
  // The level is global, so it is put back before the checks for the sake of later tests.
  const uint32_t old = log::categories.core.guard.level;
  uint32_t id = 0;
  log::categories.core.guard.level = 4;
  { Guard quiet; }
  log::categories.core.guard.level = 5;
  {
    Guard loud;
    id = loud.GetId();
  }
  log::categories.core.guard.level = old;
  const auto messages = file.Messages();
  // Only the guard destroyed at level 5 writes a line; the one at level 4 adds none.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("core.guard | destroying guard " + std::to_string(id)),
            std::string::npos)
      << messages[0];
}

}  // namespace
}  // namespace veldrin::core
