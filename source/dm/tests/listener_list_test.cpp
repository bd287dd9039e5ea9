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

// A walk started by an action (a callback that changes its owner again)
// walks the same list inside the first. Each walk tells every live entry
// once, and the list afterwards holds each live entry once.
TEST_F(ListenerListTest, AWalkInsideAWalkTellsEachLiveEntryOnce) {
  struct Case {
    std::string names;
    std::string dead;
    char startsInner;   // the entry whose action walks the list again
    char letsGo;        // the entry the inner walk lets go on its visit
    std::string outer;  // told by the outer walk
    std::string inner;  // told by the inner walk
    std::string after;  // the list afterwards
  };
  const Case cases[] = {
      // The inner walk lets C go: the outer one passes over its slot.
      {"ABC", "", 'A', 'B', "AB", "AB", "AB"},
      // Started from a later entry, letting the last one go.
      {"ABCD", "", 'B', 'C', "ABC", "ABC", "ABC"},
      // The outer walk has moved C into X's slot: C's old slot is not
      // told again.
      {"AXBC", "X", 'C', 0, "ACB", "ACB", "ACB"},
  };
  for (const Case& c : cases) {
    list_.clear();
    owners_.clear();
    Fill(c.names, c.dead);
    std::string outer, inner;
    bool walkedInside = false;
    ForEachListener<true>(list_, [&](Listener& l) {
      outer += l.name;
      if (l.name != c.startsInner || walkedInside) return;
      walkedInside = true;
      ForEachListener<true>(list_, [&](Listener& m) {
        inner += m.name;
        if (m.name != c.letsGo) return;
        // The entry after the one told goes.
        for (auto& owner : owners_) {
          if (owner && owner->name == c.letsGo + 1) owner.reset();
        }
      });
    });
    EXPECT_EQ(outer, c.outer) << c.names;
    EXPECT_EQ(inner, c.inner) << c.names;
    // The next walk (outermost) drops what the inner one passed over.
    EXPECT_EQ(Walk(), c.after) << c.names;
    EXPECT_EQ(list_.size(), c.after.size()) << c.names;
  }
}

}  // namespace
}  // namespace veldrin::dm
