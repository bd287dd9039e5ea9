/*
 * Exercises the map container against a real store: lookups, changes, loading and saving, debug
 * text, logging and memory figures. Most tests build a map registered with a store, change it, and
 * compare the sizes recorded at the store's change notices, which shows both how many notices came
 * and whether the entry was already in place or gone at each. Loading and saving go through
 * protocol cells built by hand or by the map itself, and object references are resolved through
 * the store. A map must get its id and store before it is registered, and registration comes
 * before the first traced change.
 */
#include "dm/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/util.h"
#include "dm/boxed_trace.h"
#include "dm/map_impl.h"
#include "dm/map_trace.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tracer.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

using TextMap = Map<std::string, int>;
using JsonBox = Boxed<json::Node, 1027>;
using TileMap = Map<csg::Point3i, SharedRegion3iBox, csg::Point3i::Hash>;
using RoundedMap =
    Map<csg::Point3, SharedRegion3Box, csg::Point3::Hash, csg::ToClosestIntTransform<3>>;
using NameMap = Map<core::StaticString, SharedJsonBox, core::StaticString::Hash,
                    core::StaticString::ToStaticString>;

// A store with one attached map, and what the map held at each change
// notice the store gave.
template <typename M>
class Fixture {
 public:
  // The id and store are set before registration, and the store is traced last. The callback
  // captures `this`, so a fixture must stay at the address where it was built. It reads the size
  // during the notice, so a recorded number is the map's state at that moment, not after the whole
  // call.
  Fixture() {
    map.SetObjectMetadata(store.GetNextObjectId(), store);
    store.RegisterObject(map);
    storeTrace = store.TraceStore();
    storeTrace->OnModified([this](ObjectId id) {
      if (id == map.GetObjectId()) seen.push_back(map.GetSize());
    });
  }

  // Declared before the map, so it is destroyed after it: the map can still reach its store while
  // it goes.
  Store store{1, "game"};
  M map;
  std::shared_ptr<StoreTrace> storeTrace;
  // The entry count at every notice.
  std::vector<int32_t> seen;
};

// The "dm.map" messages, from the map tag on.
std::vector<std::string> MapMessages(const veldrin::testing::LogFile& log) {
  std::vector<std::string> found;
  for (const std::string& message : log.Messages()) {
    // What the logger writes ahead of the tag is cut off, so expected lines need no prefix.
    // Messages without the tag are dropped, which also means a test cannot see unrelated lines
    // here.
    const size_t tag = message.find("[map <");
    if (tag != std::string::npos) found.push_back(message.substr(tag));
  }
  return found;
}

// Rebuilds the start of a log line from the map's own id, so the tests do not depend on which id
// the store hands out. The caller gives the type text exactly as the log shows it, including its
// closing brackets.
std::string Tag(const Object& map, const std::string& types) {
  return "[map <" + types + "> id:" + std::to_string(map.GetObjectId()) + "] ";
}

TEST(MapTest, EveryTypeIsAMapOfTypeTwoAndStartsEmpty) {
  TextMap texts;
  TileMap tiles;
  EXPECT_STREQ(texts.GetObjectClassName(), "map");
  EXPECT_STREQ(TileMap::GetObjectClassNameStatic(), "map");
  EXPECT_EQ(tiles.GetObjectType(), 2);
  EXPECT_EQ(RoundedMap::GetObjectTypeStatic(), 2);
  EXPECT_TRUE(texts.IsEmpty());
  // Without any change there is no resume position at all, which is distinct from a position equal
  // to `end()` as found after an addition.
  EXPECT_FALSE(texts.GetResumePosition().has_value());
  EXPECT_EQ(texts.GetLastModified(), 0);
}

TEST(MapTest, AddInsertsOrReplacesAndTellsTheStoreEveryTime) {
  Fixture<TextMap> f;
  f.map.Add("a", 1);
  EXPECT_EQ(f.map.GetResumePosition(), f.map.GetContainer().end());
  f.map.Add("b", 2);
  const int32_t stamp = f.map.GetLastModified();
  // Key and value are the same as before, yet the stamp rises and a third notice comes: sizes 1, 2
  // and then 2 again. Add does not compare values, so callers can't count on an equal value
  // passing silently.
  f.map.Add("a", 1);
  EXPECT_GT(f.map.GetLastModified(), stamp);
  EXPECT_EQ(f.seen, (std::vector<int32_t>{1, 2, 2}));
  EXPECT_EQ(f.map.Get("a"), 1);
  f.map.Add("a", 5);
  EXPECT_EQ(f.map.Get("a"), 5);
  EXPECT_EQ(f.map.GetSize(), 2);
}

TEST(MapTest, RemoveTellsTheStoreAfterTheEntryIsGoneAndIgnoresAbsentKeys) {
  Fixture<TextMap> f;
  f.map.Add("a", 1);
  f.map.Add("b", 2);
  f.seen.clear();
  const int32_t stamp = f.map.GetLastModified();
  // An absent key must leave both the stamp and the notices untouched; otherwise every needless
  // removal would look like a change to those who trace the store.
  f.map.Remove("x");
  EXPECT_EQ(f.map.GetLastModified(), stamp);
  EXPECT_TRUE(f.seen.empty());

  f.map.Remove("a");
  // Two entries were present, and the notice saw 1, so the erase comes before the notice.
  EXPECT_EQ(f.seen, (std::vector<int32_t>{1}));
  EXPECT_FALSE(f.map.Contains("a"));
  // The resume position is the entry after the erased one, or the end.
  const auto& resume = f.map.GetResumePosition();
  ASSERT_TRUE(resume.has_value());
  // The table's order is not fixed, so "a" may have been before or after "b"; both outcomes are
  // accepted.
  EXPECT_TRUE(*resume == f.map.GetContainer().end() || (*resume)->first == "b");
  // With "b" the only entry left, nothing can follow it, so here the position must be the end.
  f.map.Remove("b");
  EXPECT_EQ(f.map.GetResumePosition(), f.map.GetContainer().end());
}

TEST(MapTest, ClearRemovesEveryEntryWithOneNoticeEach) {
  Fixture<Map<int, int>> f;
  for (int n = 0; n < 100; ++n) f.map.Add(n, n);
  f.seen.clear();
  f.map.Clear();
  EXPECT_TRUE(f.map.IsEmpty());
  ASSERT_EQ(f.seen.size(), 100u);
  // A notice per entry, each after its erase: the first sees 99 entries, the last sees 0. A single
  // notice at the end, or one sent before the erase, would break this sequence.
  for (size_t i = 0; i < f.seen.size(); ++i) EXPECT_EQ(f.seen[i], static_cast<int32_t>(99 - i));
  // Adding after the clear checks that the emptied table is still usable.
  f.map.Add(7, 7);
  EXPECT_TRUE(f.map.Contains(7));
}

TEST(MapTest, ClearSurvivesNoticesThatChangeTheMap) {
  Fixture<Map<int, int>> f;
  for (int n = 0; n < 20; ++n) f.map.Add(n, n);
  // Each removal notice takes another entry out and, now and then, puts a
  // new one in: the clear still ends with an empty map.
  int added = 0;
  f.storeTrace->OnModified([&](ObjectId) {
    // Remove and Add below give notices of their own and so re-enter this callback. The empty
    // check ends that recursion and keeps `begin()` from being read on an empty table.
    if (f.map.IsEmpty()) return;
    const int first = f.map.GetContainer().begin()->first;
    f.map.Remove(first);
    // The counter goes up while the argument is computed, before Add gives its nested notice. A
    // nested call therefore sees the new count, and the limit of five holds at whatever depth the
    // additions happen.
    if (added < 5) f.map.Add(1000 + added++, 0);
  });
  f.map.Clear();
  EXPECT_TRUE(f.map.IsEmpty());
  EXPECT_EQ(added, 5);
}

// An entry's value may hold the last reference to an object, whose end
// runs its traces' callbacks; they may change the map again. The entry is
// gone and announced before the value goes, so each callback meets a whole
// map, and its own change stands.
TEST(MapTest, AValueThatDiesWithItsEntryMeetsAWholeMap) {
  using Objects = Map<std::string, std::shared_ptr<Object>>;
  using Change = std::function<void(Objects&, Store&)>;
  const auto newBox = [](Store& store) { return store.AllocObject<Region3Box>(); };
  const struct {
    const char* name;
    Change end;        // what takes the entry's value out: a removal or a new value
    const char* told;  // the map's notice of it
    Change onDestroyed;
    std::vector<std::string> keys;  // besides the fillers
  } kCases[] = {
      {"removed, its end removes the key again",
       [](Objects& m, Store&) { m.Remove("a"); },
       "removed a",
       [](Objects& m, Store&) { m.Remove("a"); },
       {}},
      {"removed, its end adds the key again",
       [](Objects& m, Store&) { m.Remove("a"); },
       "removed a",
       [&](Objects& m, Store& s) { m.Add("a", newBox(s)); },
       {"a"}},
      {"removed, its end adds other keys",
       [](Objects& m, Store&) { m.Remove("a"); },
       "removed a",
       [&](Objects& m, Store& s) {
         for (int n = 0; n < 40; ++n) m.Add("new" + std::to_string(n), newBox(s));
       },
       {"new*"}},
      {"replaced, its end removes the key",
       [&](Objects& m, Store& s) { m.Add("a", newBox(s)); },
       "added a",
       [](Objects& m, Store&) { m.Remove("a"); },
       {}},
      {"replaced, its end adds other keys",
       [&](Objects& m, Store& s) { m.Add("a", newBox(s)); },
       "added a",
       [&](Objects& m, Store& s) {
         for (int n = 0; n < 40; ++n) m.Add("new" + std::to_string(n), newBox(s));
       },
       {"a", "new*"}},
  };
  // A fresh fixture for each case keeps the table, ids and notices of one case out of the next.
  // The trace text names the case when a check fails.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture<Objects> f;
    f.store.RegisterAllocator<Region3Box>();
    // Both the map and the value are traced under category 0, so this tracer must be in place
    // before either TraceChanges call. Being immediate, it lets `heard` record the true order of
    // events.
    f.store.AddTracer(std::make_shared<TracerSync>("sync"), 0);
    std::vector<std::string> heard;
    const auto mapTrace = f.map.TraceChanges("test", 0);
    mapTrace->OnAdded([&](const std::string& key, const std::shared_ptr<Object>&) {
      // Additions of other keys are left out, so the fillers and the forty new entries do not
      // crowd the log. Removals are recorded for whichever key they name.
      if (key == "a") heard.push_back("added a");
    });
    mapTrace->OnRemoved([&](const std::string& key) { heard.push_back("removed " + key); });
    // Enough entries that the table is not the one it started as.
    for (int n = 0; n < 12; ++n) f.map.Add("filler" + std::to_string(n), newBox(f.store));
    std::shared_ptr<Region3Box> value = newBox(f.store);
    const auto valueTrace = value->TraceChanges("test", 0);
    bool ended = false;
    valueTrace->OnDestroyed([&] {
      heard.push_back("value destroyed");
      if (!ended) {
        // Set before the change runs, so the change is made once only. It also proves below that
        // the value really ended during the call under test.
        ended = true;
        c.onDestroyed(f.map, f.store);
      }
    });
    f.map.Add("a", value);
    // Drops the test's own reference, leaving the one in the map's entry. Without this, removing
    // or replacing the entry would not end the object and no callback would run.
    value.reset();
    // Discards the notice from adding "a" above, so that index 0 is the notice of the removal or
    // replacement itself.
    heard.clear();
    c.end(f.map, f.store);

    ASSERT_TRUE(ended);
    // Told of the change first; the value goes after the notice.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[0], c.told);
    EXPECT_EQ(heard[1], "value destroyed");
    const bool keepsA = std::find(c.keys.begin(), c.keys.end(), "a") != c.keys.end();
    // The text "new*" is a marker in the case table for the forty numbered keys, not a key that is
    // stored or matched as a pattern.
    const bool addsNew = std::find(c.keys.begin(), c.keys.end(), "new*") != c.keys.end();
    EXPECT_EQ(f.map.Contains("a"), keepsA);
    // Twelve fillers are always expected. For the last case, "a" stays and forty keys come, giving
    // 12 + 1 + 40 = 53; for the first, neither applies and 12 remain.
    EXPECT_EQ(f.map.GetSize(), 12 + (keepsA ? 1 : 0) + (addsNew ? 40 : 0));
    int walked = 0;
    // Walks the table and compares the count with the reported size, because a change made in the
    // middle of an erase could leave the two apart. Values are checked as well, so an entry that
    // still names an ended object would show.
    for (const auto& [key, object] : f.map.GetContainer()) {
      ++walked;
      EXPECT_TRUE(object && object->IsValid()) << key;
    }
    EXPECT_EQ(walked, f.map.GetSize());
    for (int n = 0; n < 12; ++n) EXPECT_TRUE(f.map.Contains("filler" + std::to_string(n)));
    f.map.Clear();
    EXPECT_TRUE(f.map.IsEmpty());
  }
}

TEST(MapTest, LookupsFindOnlyStoredKeys) {
  Fixture<TextMap> f;
  f.map.Add("a", 1);
  EXPECT_TRUE(f.map.Contains("a"));
  EXPECT_FALSE(f.map.Contains("b"));
  EXPECT_EQ(f.map.GetOrDefault("a", 9), 1);
  EXPECT_EQ(f.map.GetOrDefault("b", 9), 9);
  try {
    // Get throws for an absent key instead of adding a default entry, and GetOrDefault returns its
    // fallback without storing it; the size of 1 checked at the end covers both.
    f.map.Get("b");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "key not found--please use :contains to check first!");
  }
  EXPECT_EQ(f.map.GetSize(), 1);
}

TEST(MapTest, RealPointKeysAreFiledUnderTheClosestIntegerPoint) {
  Fixture<RoundedMap> f;
  auto box = std::make_shared<Region3Box>();
  // Each coordinate is rounded: 1.4, 2.6, -0.5 gives (1, 3, 0). The next key, 0.6, 3.4, 0.2, gives
  // the same point, so the second Add replaces the box with null instead of making a second entry.
  f.map.Add(csg::Point3(1.4, 2.6, -0.5), box);
  f.map.Add(csg::Point3(0.6, 3.4, 0.2), nullptr);
  ASSERT_EQ(f.map.GetSize(), 1);
  EXPECT_EQ(f.map.GetContainer().begin()->first, csg::Point3(1, 3, 0));
  EXPECT_EQ(f.map.Get(csg::Point3(1, 3, 0)), nullptr);
  // Halves go upward, not away from zero: 2.5 becomes 3 and -2.5 becomes -2.
  f.map.Add(csg::Point3(2.5, -2.5, 0.0), box);
  EXPECT_TRUE(f.map.Contains(csg::Point3(3, -2, 0)));
  EXPECT_TRUE(f.map.Contains(csg::Point3(2.6, -1.6, 0.4)));
  // Lookups round in the same way as additions. Here 2.4 becomes 2, so the point is (2, -2, 0) and
  // misses the stored (3, -2, 0).
  EXPECT_FALSE(f.map.Contains(csg::Point3(2.4, -2.5, 0)));
  // Rounds to (1, 3, 0), so a removal also works with a point that was never passed to Add.
  f.map.Remove(csg::Point3(1.2, 2.9, 0.4));
  EXPECT_FALSE(f.map.Contains(csg::Point3(1, 3, 0)));
  EXPECT_EQ(f.map.GetSize(), 1);
}

TEST(MapTest, InternedKeysMadeFromTheSameTextAreOneKey) {
  Fixture<NameMap> f;
  const std::string name = "health";
  f.map.Add(core::StaticString(name), nullptr);
  // The text is put together at run time, so the match can't come from both keys sharing one
  // literal or buffer.
  f.map.Add(core::StaticString(std::string("heal") + "th"), nullptr);
  EXPECT_EQ(f.map.GetSize(), 1);
  f.map.Remove(core::StaticString("health"));
  EXPECT_TRUE(f.map.IsEmpty());
}

TEST(MapTest, InvalidateAnnouncesAPresentEntryOnly) {
  Fixture<TextMap> f;
  f.map.Add("a", 1);
  f.seen.clear();
  const int32_t stamp = f.map.GetLastModified();
  f.map.Invalidate("b");
  EXPECT_EQ(f.map.GetLastModified(), stamp);
  // Announces the entry as changed although neither key nor value is touched: the stamp rises and
  // the notice sees the size unchanged at 1.
  f.map.Invalidate("a");
  EXPECT_GT(f.map.GetLastModified(), stamp);
  EXPECT_EQ(f.seen, (std::vector<int32_t>{1}));
}

TEST(MapTest, LogsEachChangeAtLevelSevenOnly) {
  Fixture<TileMap> f;
  veldrin::testing::LogFile log;
  {
    // One level below the threshold. The three calls inside each write a line at level 7, so the
    // empty result covers adding, clearing and handing out the container.
    veldrin::testing::ScopedCategoryLevel quiet(log::categories.dm.map, 6);
    f.map.Add(csg::Point3i(1, 2, 3), nullptr);
    f.map.Clear();
    f.map.GetContainer();
  }
  EXPECT_TRUE(MapMessages(log).empty());

  veldrin::testing::ScopedCategoryLevel debug(log::categories.dm.map, 7);
  f.map.Add(csg::Point3i(1, 2, 3), nullptr);
  f.map.Add(csg::Point3i(1, 2, 3), nullptr);
  f.map.Invalidate(csg::Point3i(1, 2, 3));
  // Neither this call nor the removal after it finds its key, so neither leaves a line in the
  // expected list.
  f.map.Invalidate(csg::Point3i(9, 9, 9));
  f.map.Remove(csg::Point3i(9, 9, 9));
  f.map.GetContainer();
  // Writes one "clearing" line and then a "removing" line for each entry, here one.
  f.map.Clear();
  const std::string tag = Tag(f.map, "Point<int,3>,Region<int,3>,1024> >");
  EXPECT_EQ(MapMessages(log), (std::vector<std::string>{
                                  tag + "adding (1, 2, 3) (size: 1)",
                                  tag + "modifying (1, 2, 3) (size: 1)",
                                  tag + "invalidating (1, 2, 3) (size: 1)",
                                  tag + "returning container size 1",
                                  tag + "clearing",
                                  tag + "removing (1, 2, 3)",
                              }));
}

TEST(MapTest, LogLinesShowTheKeyAsTheCallerGaveIt) {
  Fixture<RoundedMap> f;
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel debug(log::categories.dm.map, 7);
  f.map.Add(csg::Point3(1.4, 2.6, -0.5), nullptr);
  // Rounds to the key already stored, so the line says "modifying" with size 1, while the text
  // still shows the unrounded coordinates to two decimals.
  f.map.Add(csg::Point3(0.6, 3.4, 0.2), nullptr);
  const std::string tag = Tag(f.map, "Point<double,3>,Region<double,3>,1026> >");
  EXPECT_EQ(MapMessages(log), (std::vector<std::string>{
                                  tag + "adding (1.40, 2.60, -0.50) (size: 1)",
                                  tag + "modifying (0.60, 3.40, 0.20) (size: 1)",
                              }));
}

// Builds the cell that a load reads. The update extension is created even when both lists are
// empty, which makes an update without entries distinct from a cell that has no map update.
Protocol::Value Update(const std::vector<std::pair<std::string, int>>& added,
                       const std::vector<std::string>& removed) {
  Protocol::Value cell;
  Protocol::Map::Update* update = cell.MutableExtension(Protocol::Map::extension);
  for (const auto& [key, value] : added) {
    Protocol::Map::Entry* entry = update->add_added();
    entry->mutable_key()->SetExtension(Protocol::string, key);
    entry->mutable_value()->SetExtension(Protocol::integer, value);
  }
  for (const std::string& key : removed) update->add_removed()->SetExtension(Protocol::string, key);
  return cell;
}

TEST(MapTest, LoadingAddsThenRemovesAndKeepsWhatItDoesNotName) {
  Fixture<TextMap> f;
  f.map.Add("kept", 1);
  f.map.Add("gone", 2);
  f.seen.clear();
  // "both" is added and removed in one update, and its absence afterwards shows that additions are
  // applied first. From 2 entries the sizes go: "kept" replaced 2, "new" 3, "both" 4, "gone"
  // removed 3, "both" removed 2. The absent "x" gives no notice.
  f.map.LoadValue(Replication,
                  Update({{"kept", 5}, {"new", 3}, {"both", 4}}, {"gone", "both", "x"}));
  EXPECT_EQ(f.map.GetSize(), 2);
  EXPECT_EQ(f.map.Get("kept"), 5);
  EXPECT_EQ(f.map.Get("new"), 3);
  // Three additions, then the removals of the two present keys.
  EXPECT_EQ(f.seen, (std::vector<int32_t>{2, 3, 4, 3, 2}));

  // Entries under `contents` and a cell without a map update change nothing.
  Protocol::Value contents;
  Protocol::Map::Entry* entry = contents.MutableExtension(Protocol::Map::extension)->add_contents();
  entry->mutable_key()->SetExtension(Protocol::string, "c");
  entry->mutable_value()->SetExtension(Protocol::integer, 1);
  f.map.LoadValue(Replication, contents);
  f.map.LoadValue(Replication, Protocol::Value());
  EXPECT_EQ(f.map.GetSize(), 2);
}

TEST(MapTest, RestoringASavedStateReplacesTheContents) {
  Fixture<TextMap> f;
  f.map.Add("old", 1);
  f.map.Add("kept", 2);
  f.seen.clear();
  // The same kind of cell as in a replication load, but in this mode the old entries are cleared
  // first. "old" is not named as removed and still disappears.
  f.map.LoadValue(Persistence, Update({{"kept", 5}, {"new", 3}}, {}));
  EXPECT_EQ(f.map.GetSize(), 2);
  EXPECT_FALSE(f.map.Contains("old"));
  EXPECT_EQ(f.map.Get("kept"), 5);
  // Two removals, then two additions.
  EXPECT_EQ(f.seen, (std::vector<int32_t>{1, 0, 1, 2}));
}

TEST(MapTest, SavesEveryEntryAsAnAdditionAndLoadsItBack) {
  Fixture<TextMap> f;
  Protocol::Value empty;
  f.map.SaveValue(Persistence, &empty);
  // An empty map still writes its update, with nothing in it, so the cell says "a map with no
  // entries" and not "no map".
  ASSERT_TRUE(empty.HasExtension(Protocol::Map::extension));
  EXPECT_EQ(empty.GetExtension(Protocol::Map::extension).added_size(), 0);

  for (int n = 0; n < 10; ++n) f.map.Add("k" + std::to_string(n), n);
  Protocol::Value cell;
  f.map.SaveValue(Persistence, &cell);
  const Protocol::Map::Update& update = cell.GetExtension(Protocol::Map::extension);
  EXPECT_EQ(update.added_size(), 10);
  EXPECT_EQ(update.contents_size(), 0);
  EXPECT_EQ(update.removed_size(), 0);
  // Neither the cell nor its keys and values carry a type id; the loading map knows its own key
  // and value types.
  EXPECT_FALSE(cell.has_type_id());
  for (const Protocol::Map::Entry& entry : update.added()) {
    EXPECT_FALSE(entry.key().has_type_id());
    EXPECT_FALSE(entry.value().has_type_id());
  }

  Fixture<TextMap> copy;
  copy.map.LoadValue(Persistence, cell);
  EXPECT_EQ(copy.map.GetSize(), 10);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(copy.map.Get("k" + std::to_string(n)), n);
}

TEST(MapTest, ReferencesTravelAsIdsAndResolveInTheLoadingStore) {
  Fixture<TileMap> f;
  f.store.RegisterAllocator(Region3iBox::GetObjectTypeStatic(),
                            [] { return std::make_shared<Region3iBox>(); });
  auto box = f.store.AllocObject<Region3iBox>();
  f.map.Add(csg::Point3i(0, 0, 16), box);
  f.map.Add(csg::Point3i(0, 0, 32), nullptr);
  Protocol::Value cell;
  f.map.SaveValue(Replication, &cell);
  for (const Protocol::Map::Entry& entry : cell.GetExtension(Protocol::Map::extension).added()) {
    // The entries come in table order, so the z coordinate tells them apart: 16 holds the box, 32
    // holds null, and null is written as id 0.
    const bool full = entry.key().GetExtension(Protocol::point3i).z() == 16;
    EXPECT_EQ(entry.value().GetExtension(Protocol::Ref::ref_object_id),
              full ? box->GetObjectId() : 0);
  }

  // Into a second map of the same store: the box is found by its id; an id
  // that names nothing loads as an empty pointer.
  TileMap second;
  second.SetObjectMetadata(f.store.GetNextObjectId(), f.store);
  f.store.RegisterObject(second);
  // Appends a reference to an id the store has not handed out, next to the two saved entries. The
  // load must keep the key and give it an empty pointer instead of failing or dropping the entry.
  Protocol::Map::Entry* stray = cell.MutableExtension(Protocol::Map::extension)->add_added();
  veldrin::protocol::point3i* strayKey = stray->mutable_key()->MutableExtension(Protocol::point3i);
  strayKey->set_x(0);
  strayKey->set_y(0);
  strayKey->set_z(48);
  stray->mutable_value()->SetExtension(Protocol::Ref::ref_object_id, 999);
  second.LoadValue(Replication, cell);
  EXPECT_EQ(second.Get(csg::Point3i(0, 0, 16)), box);
  EXPECT_EQ(second.Get(csg::Point3i(0, 0, 32)), nullptr);
  EXPECT_EQ(second.Get(csg::Point3i(0, 0, 48)), nullptr);
}

TEST(MapTest, ReferencesToAnyObjectResolveToTheClassFound) {
  using ObjectMap = Map<std::string, std::shared_ptr<Object>>;
  Fixture<ObjectMap> f;
  f.store.RegisterAllocator<Region3iBox>();
  f.store.RegisterAllocator<JsonBox>();
  const std::shared_ptr<Object> region = f.store.AllocObject<Region3iBox>();
  const std::shared_ptr<Object> document = f.store.AllocObject<JsonBox>();
  f.map.Add("region", region);
  f.map.Add("document", document);
  Protocol::Value cell;
  f.map.SaveValue(Persistence, &cell);

  ObjectMap second;
  second.SetObjectMetadata(f.store.GetNextObjectId(), f.store);
  f.store.RegisterObject(second);
  // The value type is only the base class, so the id alone leads back to the very same region and
  // document objects.
  second.LoadValue(Persistence, cell);
  EXPECT_EQ(second.Get("region"), region);
  EXPECT_EQ(second.Get("document"), document);
}

TEST(MapTest, DebugTextListsTheEntriesIndented) {
  Fixture<Map<int, std::string>> f;
  std::ostringstream empty;
  DbgInfo emptyInfo(empty);
  f.map.GetDbgInfo(emptyInfo);
  const std::string header = "[map id:1:" + std::to_string(f.map.GetObjectId()) + " modified:";
  EXPECT_EQ(empty.str(), header + "0] {\n}");

  f.map.Add(4, "four");
  std::ostringstream text;
  DbgInfo info(text);
  f.map.GetDbgInfo(info);
  EXPECT_EQ(text.str(), header + std::to_string(f.map.GetLastModified()) + "] {\n   4 : four\n}");
  // Written once per dump.
  f.map.GetDbgInfo(info);
  EXPECT_EQ(text.str().substr(text.str().size() - 13), " visited ...]");

  std::ostringstream summary;
  f.map.WriteSizeSummary(summary);
  EXPECT_EQ(summary.str(), "map size:1");
}

TEST(MapTest, DestructionReleasesValuesWithoutNotices) {
  // The map sits in an inner scope instead of a fixture, so that the store and its trace outlive
  // it and could still count a notice from its destruction.
  Store store{1, "game"};
  auto storeTrace = store.TraceStore();
  int notices = 0;
  storeTrace->OnModified([&](ObjectId) { ++notices; });
  auto box = std::make_shared<Region3iBox>();
  std::weak_ptr<Region3iBox> watch = box;
  {
    TileMap map;
    map.SetObjectMetadata(store.GetNextObjectId(), store);
    store.RegisterObject(map);
    map.Add(csg::Point3i(1, 1, 1), box);
    box.reset();
    // Cleared as the last step in the scope, because the Add above gave notices that are not the
    // subject here.
    notices = 0;
  }
  EXPECT_EQ(notices, 0);
  // The test's own pointer was reset earlier, so an expired watch means the map's destruction let
  // go of the last reference.
  EXPECT_TRUE(watch.expired());
}

TEST(MapTest, MemoryFigureCountsEntriesAndTheRoomOfTextKeys) {
  Fixture<TextMap> f;
  MemoryProfile profile;
  f.map.GetMemoryProfile(profile);
  EXPECT_EQ(profile["dm::Map"][&f.map], 0u);

  const std::string longKey(40, 'k');
  f.map.Add("a", 1);
  f.map.Add(longKey, 2);
  uint64_t capacities = 0;
  // Capacities are read from the stored keys and not from the strings passed in, since a copy of a
  // string may have a different capacity.
  for (const auto& entry : f.map.GetContainer()) capacities += entry.first.capacity();
  f.map.GetMemoryProfile(profile);
  // Profiling twice must give the same figure: the map's slot is set anew, not added to, so
  // repeated profiling does not inflate it.
  f.map.GetMemoryProfile(profile);
  EXPECT_EQ(profile["dm::Map"].size(), 1u);
  // For each entry the sizes of key and value plus one byte, then the text room of the keys. The
  // point keys below own no text, so for them the capacity part is absent.
  EXPECT_EQ(profile["dm::Map"][&f.map], 2 * (sizeof(std::string) + sizeof(int) + 1) + capacities);

  Fixture<TileMap> tiles;
  tiles.map.Add(csg::Point3i(0, 0, 0), nullptr);
  tiles.map.GetMemoryProfile(profile);
  EXPECT_EQ(profile["dm::Map"][&tiles.map], sizeof(csg::Point3i) + sizeof(SharedRegion3iBox) + 1);
}

}  // namespace
}  // namespace veldrin::dm
