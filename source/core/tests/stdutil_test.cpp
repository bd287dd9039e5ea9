/*
 * Checks the container helpers that remove entries by moving one from the end into the gap, which
 * avoids shifting the rest but changes the order. ForEachPrune does this while visiting a list of
 * weak references, and the other helpers remove by value or by expiry. The expected lists
 * therefore spell out the new order, not just the surviving elements. The ForEachPrune tests also
 * let the action append, throw or drop the last owner in the middle of a walk.
 */
#include "core/stdutil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/tests/failed_checks.h"

namespace veldrin {
namespace {

struct Listener {
  explicit Listener(std::string n) : name(std::move(n)) {}
  std::string name;
};

using List = std::vector<std::weak_ptr<Listener>>;

// Shows an expired entry as "<dead>" instead of skipping it, so a dead reference left in a list
// makes the comparison fail.
std::vector<std::string> Names(const List& list) {
  std::vector<std::string> names;
  for (const auto& entry : list) {
    auto held = entry.lock();
    names.push_back(held ? held->name : "<dead>");
  }
  return names;
}

TEST(ForEachPrune, MovesTheLastEntryIntoADeadSlotAndVisitsItThere) {
  auto a = std::make_shared<Listener>("A"), b = std::make_shared<Listener>("B"),
       c = std::make_shared<Listener>("C");
  // The list holds weak references only, so the temporary X has no owner once this statement ends.
  // The walk finds it at index 1, moves C there, and continues with C and then B.
  List list{a, std::make_shared<Listener>("X"), b, c};  // X dies at once
  std::vector<std::string> called;
  stdutil::ForEachPrune(list,
                        [&](const std::shared_ptr<Listener>& l) { called.push_back(l->name); });
  EXPECT_EQ(called, (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "C", "B"}));
}

TEST(ForEachPrune, AllDeadLeavesAnEmptyListAndCallsNothing) {
  List list{std::make_shared<Listener>("X"), std::make_shared<Listener>("Y")};
  int calls = 0;
  stdutil::ForEachPrune(list, [&](const auto&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(list.empty());
}

TEST(ForEachPrune, EntriesAppendedDuringTheWalkAreKeptButNotVisited) {
  auto a = std::make_shared<Listener>("A"), b = std::make_shared<Listener>("B");
  auto late = std::make_shared<Listener>("late");
  List list{a, std::make_shared<Listener>("X"), b};
  std::vector<std::string> called;
  // The walk covers only the three entries present at its start: B fills the place of X, and the
  // six appended entries close up behind it. As push_back may reallocate, no iterator or reference
  // into the list may be kept across an action.
  stdutil::ForEachPrune(list, [&](const std::shared_ptr<Listener>& l) {
    called.push_back(l->name);
    // Several appends, so the list's storage moves under the walk.
    for (int i = 0; i < 3; ++i) list.push_back(late);
  });
  EXPECT_EQ(called, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Names(list),
            (std::vector<std::string>{"A", "B", "late", "late", "late", "late", "late", "late"}));
}

TEST(ForEachPrune, AnElementReleasedInItsOwnActionDiesRightAfterTheAction) {
  auto owner = std::make_shared<Listener>("A");
  std::weak_ptr<Listener> watch = owner;
  List list{owner};
  bool aliveAtEndOfAction = false;
  stdutil::ForEachPrune(list, [&](const std::shared_ptr<Listener>& l) {
    // Drops the last outside owner. The object survives until the action returns only because the
    // walk holds its own shared pointer.
    owner.reset();
    aliveAtEndOfAction = !watch.expired() && l->name == "A";
  });
  EXPECT_TRUE(aliveAtEndOfAction);
  EXPECT_TRUE(watch.expired());
  // The entry was alive when the first walk examined it, so it takes a second walk to prune it.
  stdutil::ForEachPrune(list, [](const auto&) {});
  EXPECT_TRUE(list.empty());
}

TEST(ForEachPrune, AnActionThatThrowsLeavesEveryLiveEntryOnce) {
  auto a = std::make_shared<Listener>("A"), b = std::make_shared<Listener>("B"),
       c = std::make_shared<Listener>("C");
  // C is moved into the place of X before its action throws. It must not also remain at the end,
  // or the list would hold it twice.
  List list{a, std::make_shared<Listener>("X"), b, c};
  EXPECT_THROW(stdutil::ForEachPrune(list,
                                     [&](const std::shared_ptr<Listener>& l) {
                                       if (l->name == "C") throw std::runtime_error("boom");
                                     }),
               std::runtime_error);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "C", "B"}));
}

struct RemoveCase {
  const char* name;
  std::vector<char> before;
  char element;
  bool removed;
  std::vector<char> after;
};

const RemoveCase kRemoveCases[] = {
    {"empty", {}, 'a', false, {}},
    {"absent", {'a', 'b'}, 'z', false, {'a', 'b'}},
    {"second of four", {'a', 'b', 'c', 'd'}, 'b', true, {'a', 'd', 'c'}},
    {"last", {'a', 'b', 'c'}, 'c', true, {'a', 'b'}},
    {"only", {'a'}, 'a', true, {}},
};

TEST(FastRemoveUnique, MovesTheLastElementIntoTheRemovedPlace) {
  for (const RemoveCase& c : kRemoveCases) {
    SCOPED_TRACE(c.name);
    std::vector<char> v = c.before;
    EXPECT_EQ(stdutil::FastRemoveUnique(v, c.element), c.removed);
    EXPECT_EQ(v, c.after);
  }
}

TEST(FastRemoveUnique, ADuplicateFailsTheCheckBeforeAnythingChanges) {
  // Makes a failed check throw, so the removal stops there and the vector can be compared with its
  // earlier content.
  veldrin::testing::FailedChecks failures(veldrin::testing::FailedChecks::Then::Throw);
  std::vector<int> v{1, 2, 1};
  EXPECT_THROW(stdutil::FastRemoveUnique(v, 1), veldrin::testing::FailedCheck);
  ASSERT_EQ(failures.texts.size(), 1u);
  // The text carries the condition and its location, so a change to either shows up here.
  EXPECT_EQ(failures.texts[0],
            "Assertion Failed: std::count(container.begin(), container.end(), element) <= "
            "1(source/include/veldrin_stdutil:128)");
  EXPECT_EQ(v, (std::vector<int>{1, 2, 1}));
}

struct StrikeCase {
  const char* name;
  std::vector<char> before;
  char value;
  size_t struck;
  std::vector<char> after;
};

// In "two in front", b fills the first place and a the second, giving b, a. Whatever fills a gap
// must not be struck itself, which "all" covers, as it has nothing else to move.
const StrikeCase kStrikeCases[] = {
    {"empty", {}, 'x', 0, {}},
    {"absent", {'a', 'b'}, 'x', 0, {'a', 'b'}},
    {"two in front", {'x', 'x', 'a', 'b'}, 'x', 2, {'b', 'a'}},
    {"first of two", {'x', 'a'}, 'x', 1, {'a'}},
    {"last", {'a', 'x'}, 'x', 1, {'a'}},
    {"all", {'x', 'x'}, 'x', 2, {}},
};

TEST(FastRemove, StrikesEveryEqualElementWithTheLastKeptOne) {
  for (const StrikeCase& c : kStrikeCases) {
    SCOPED_TRACE(c.name);
    std::vector<char> v = c.before;
    EXPECT_EQ(stdutil::FastRemove(v, c.value), c.struck);
    EXPECT_EQ(v, c.after);
  }
}

TEST(FastRemove, WeakReferencesGoWhenExpiredOrEqualButNotForAnEmptyValue) {
  auto a = std::make_shared<Listener>("A"), b = std::make_shared<Listener>("B");
  List list{a, std::make_shared<Listener>("X"), b, a};  // X dies at once
  // An empty value does nothing at all: it does not match the expired X, and X is not pruned along
  // the way either.
  EXPECT_EQ(stdutil::FastRemove(list, std::shared_ptr<Listener>()), 0u);
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(stdutil::FastRemove(list, std::weak_ptr<Listener>()), 0u);
  // The count of 3 is made up of both entries for A and the expired X.
  EXPECT_EQ(stdutil::FastRemove(list, std::weak_ptr<Listener>(a)), 3u);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"B"}));
}

struct ExpiredCase {
  const char* name;
  std::string names;  // upper case lives, lower case is dead
  std::vector<std::string> after;
};

// In "AxBy" the last entry is dead too, so y must be dropped and not left in the gap of x; B ends
// up there.
const ExpiredCase kExpiredCases[] = {
    {"empty", "", {}},
    {"one dead in the middle", "AxBC", {"A", "C", "B"}},
    {"two dead", "AxBy", {"A", "B"}},
    {"all dead", "xy", {}},
    {"none dead", "AB", {"A", "B"}},
};

TEST(FastRemoveExpired, MovesTheLastUnexaminedEntryIntoEachGap) {
  for (const ExpiredCase& c : kExpiredCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<Listener>> alive;
    List list;
    for (char name : c.names) {
      auto listener = std::make_shared<Listener>(std::string(1, name));
      // Only upper case names get a lasting owner; the others expire when this pass of the loop
      // ends. The cast is needed because isupper is undefined for negative char values.
      if (std::isupper(static_cast<unsigned char>(name))) alive.push_back(listener);
      list.push_back(listener);
    }
    stdutil::FastRemoveExpired(list);
    EXPECT_EQ(Names(list), c.after);
  }
}

}  // namespace
}  // namespace veldrin
