#include "dm/listener_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace veldrin::dm {
namespace {

struct Listener {
  explicit Listener(char n) : name(n) {}
  char name;
};

// A list of listeners named by letters; a lower-case letter only takes
// note, an upper-case one is held while it is told. Letters in `dead` are
// listed and let go at once.
class ListenerListTest : public ::testing::Test {
 protected:
  void Fill(const std::string& names, const std::string& dead = "") {
    for (char n : names) {
      auto listener = std::make_shared<Listener>(n);
      list_.push_back({listener, std::islower(n) ? listener.get() : nullptr});
      if (dead.find(n) == std::string::npos) owners_.push_back(listener);
    }
  }
  std::string Names() const {
    std::string names;
    for (const ListenerRef<Listener>& ref : list_) {
      if (auto listener = ref.weak.lock()) names += listener->name;
    }
    return names;
  }
  std::string Walk() {
    std::string told;
    ForEachListener<true>(list_, [&](Listener& l) { told += l.name; });
    return told;
  }

  ListenerList<Listener> list_;
  std::vector<std::shared_ptr<Listener>> owners_;
};

TEST_F(ListenerListTest, ExpiredEntriesTakeTheLastUnexaminedEntry) {
  struct Case {
    std::string names;
    std::string dead;
    std::string told;  // also the list afterwards
  };
  for (const Case& c : {Case{"AXBC", "X", "ACB"}, Case{"aXbc", "X", "acb"}, Case{"XY", "XY", ""},
                        Case{"AbC", "", "AbC"}}) {
    list_.clear();
    owners_.clear();
    Fill(c.names, c.dead);
    EXPECT_EQ(Walk(), c.told) << c.names;
    EXPECT_EQ(list_.size(), c.told.size()) << c.names;
    EXPECT_EQ(Names(), c.told) << c.names;
  }
}

TEST_F(ListenerListTest, EntriesAppendedDuringTheWalkWaitForTheNext) {
  Fill("AXb", "X");
  std::string told;
  ForEachListener<true>(list_, [&](Listener& l) {
    told += l.name;
    if (l.name == 'A') Fill("N");
  });
  EXPECT_EQ(told, "Ab");
  EXPECT_EQ(Names(), "AbN");
}

TEST_F(ListenerListTest, OnlyAListenerThatTakesNoteIsToldWithoutBeingHeld) {
  Fill("Ab");
  std::vector<long> counts;
  ForEachListener<true>(list_, [&](Listener& l) {
    for (const auto& owner : owners_) {
      if (owner.get() == &l) counts.push_back(owner.use_count());
    }
  });
  EXPECT_EQ(counts, (std::vector<long>{2, 1}));
  // A walk whose action may let listeners go holds every one of them: each
  // outlives its owner's release inside its own action.
  counts.clear();
  std::string told;
  ForEachListener<false>(list_, [&](Listener& l) {
    for (auto& owner : owners_) {
      if (owner.get() != &l) continue;
      counts.push_back(owner.use_count());
      owner.reset();
    }
    told += l.name;
  });
  EXPECT_EQ(counts, (std::vector<long>{2, 2}));
  EXPECT_EQ(told, "Ab");
  EXPECT_EQ(Names(), "");
}

TEST_F(ListenerListTest, AThrowingActionLeavesEveryLiveEntryListedOnce) {
  for (const std::string dead : {"", "X"}) {
    list_.clear();
    owners_.clear();
    Fill("AXBC", dead);
    EXPECT_THROW(ForEachListener<true>(list_,
                                       [](Listener& l) {
                                         if (l.name == 'B') throw std::runtime_error("refused");
                                       }),
                 std::runtime_error);
    std::string names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, dead.empty() ? "ABCX" : "ABC") << dead;
    EXPECT_EQ(list_.size(), names.size()) << dead;
  }
}

}  // namespace
}  // namespace veldrin::dm
