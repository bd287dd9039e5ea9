/*
 * Checks how traces on a map deliver its changes, with an immediate tracer and a buffered one
 * attached to the same store. The immediate trace runs its callbacks inside the changing call, so
 * those tests nest changes, throw, or destroy the map from within a callback and compare the order
 * of log entries. The buffered trace collects a net change per key until a flush, and its pending
 * batch can be read through a save without consuming it. Tracers must be added to the store before
 * a map is traced under their category, and a map must be registered before it is traced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "csg/util.h"
#include "dm/map.h"
#include "dm/map_impl.h"
#include "dm/map_trace_kind.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

using TextMap = Map<std::string, int>;
using TextTrace = std::shared_ptr<MapTrace<TextMap>>;
using RoundedMap =
    Map<csg::Point3, SharedRegion3Box, csg::Point3::Hash, csg::ToClosestIntTransform<3>>;
using Log = std::vector<std::string>;

// Categories under which the fixture adds its two tracers. The number given to TraceChanges picks
// the tracer, and with it whether callbacks run at once or at the next flush.
constexpr int kSync = 1;
constexpr int kBuffered = 2;

// The map is held by a pointer so that a test can destroy it.
class MapTraceTest : public ::testing::Test {
 protected:
  MapTraceTest() {
    store_.AddTracer(std::make_shared<TracerSync>("sync"), kSync);
    store_.AddTracer(buffered_, kBuffered);
    map_ = NewMap();
  }

  // Sets id and store before registering, in that order. Tests call it again to get a fresh map
  // under a new id in the same store, either after destroying the first one or to serve as a
  // replica.
  std::unique_ptr<TextMap> NewMap() {
    auto map = std::make_unique<TextMap>();
    map->SetObjectMetadata(store_.GetNextObjectId(), store_);
    store_.RegisterObject(*map);
    return map;
  }

  // A trace whose per-entry callbacks write "+key=value", "-key", and
  // "modified" and "destroyed" into `log_`.
  TextTrace Trace(int category) {
    // The callbacks capture the fixture and write to its log. The caller keeps the returned
    // pointer as long as it wants notices, and may set a callback again to put another in its
    // place.
    auto trace = map_->TraceChanges("test", category);
    trace
        ->OnAdded([this](const std::string& k, const int& v) {
          log_.push_back("+" + k + "=" + std::to_string(v));
        })
        ->OnRemoved([this](const std::string& k) { log_.push_back("-" + k); })
        ->OnModified([this] { log_.push_back("modified"); })
        ->OnDestroyed([this] { log_.push_back("destroyed"); });
    return trace;
  }

  // The batch of a buffered trace as a save writes it: sorted "+key=value"
  // entries, then "-key" in the order of the removals.
  static Log Collected(const TextTrace& trace) {
    Protocol::Value cell;
    // Works only for a trace made under the buffered category; for another kind the cast yields
    // null and the call through it is invalid. A save that returns false means nothing is pending,
    // and that becomes an empty log.
    if (!std::dynamic_pointer_cast<MapTraceBuffered<TextMap>>(trace)->SaveObjectState(Replication,
                                                                                      &cell)) {
      return {};
    }
    const Protocol::Map::Update& update = cell.GetExtension(Protocol::Map::extension);
    Log added;
    for (const Protocol::Map::Entry& entry : update.added()) {
      added.push_back("+" + entry.key().GetExtension(Protocol::string) + "=" +
                      std::to_string(entry.value().GetExtension(Protocol::integer)));
    }
    // Sorted before the removals are appended. Additions come in table order, which tests can't
    // predict, while the order of the removals is part of what they check.
    std::sort(added.begin(), added.end());
    for (const Protocol::Value& key : update.removed())
      added.push_back("-" + key.GetExtension(Protocol::string));
    return added;
  }

  // The log from its first entry on, with the added entries sorted among
  // themselves: a batch delivers them in table order.
  Log SortedAdds() const {
    Log sorted = log_;
    // Sorts just the first unbroken run of "+" entries and leaves the rest in place, so "modified"
    // ahead of it and removals after it keep their positions. Without additions both iterators are
    // the end and the sort does nothing.
    auto first = std::find_if(sorted.begin(), sorted.end(),
                              [](const std::string& s) { return s[0] == '+'; });
    auto last = std::find_if(first, sorted.end(), [](const std::string& s) { return s[0] != '+'; });
    std::sort(first, last);
    return sorted;
  }

  // Declared first because the buffered tracer's initializer below takes it, and so that it is
  // destroyed after the tracer and the map.
  Store store_{1, "game"};
  std::shared_ptr<TracerBuffered> buffered_ = std::make_shared<TracerBuffered>("buf", store_);
  std::unique_ptr<TextMap> map_;
  Log log_;
};

TEST_F(MapTraceTest, ImmediateTraceHearsEachChangeAsItHappens) {
  auto trace = Trace(kSync);
  map_->Add("a", 1);
  map_->Add("a", 2);
  // An invalidated entry is told like an addition with its current value, hence the second "+a=2".
  map_->Invalidate("a");
  map_->Remove("a");
  // The key is already gone, so this call adds nothing to the log, not even "modified".
  map_->Remove("a");
  EXPECT_EQ(log_,
            (Log{"modified", "+a=1", "modified", "+a=2", "modified", "+a=2", "modified", "-a"}));
  log_.clear();
  // An immediate trace hears the end during the reset itself, without waiting for a flush.
  map_.reset();
  EXPECT_EQ(log_, (Log{"destroyed"}));
}

TEST_F(MapTraceTest, ImmediateTraceWithOnlyAnUpdatedCallbackTakesBatchesOnly) {
  map_->Add("a", 1);
  auto trace = map_->TraceChanges("test", kSync);
  int batches = 0;
  trace->OnUpdated(
      [&](const MapTrace<TextMap>::Changed& changed, const MapTrace<TextMap>::Removed& removed) {
        ++batches;
        EXPECT_EQ(changed.size(), 1u);
        EXPECT_TRUE(removed.empty());
      });
  // A push hands the whole map, here one entry and no removals, to the updated callback as a
  // batch.
  trace->PushObjectState();
  EXPECT_EQ(batches, 1);
  try {
    // An immediate trace hands single changes to the per-entry callbacks and does not wrap them as
    // a batch of one. With only an updated callback set, there is nobody to take the addition and
    // the trace throws out of Add.
    map_->Add("b", 2);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "not yet implemented: source/dm/map_trace:77");
  }
  // The map holds the change all the same.
  EXPECT_TRUE(map_->Contains("b"));
  try {
    map_->Remove("b");
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "not yet implemented: source/dm/map_trace:66");
  }
  // With a removed callback as well, removals are taken; additions not.
  trace->OnRemoved([](const std::string&) {});
  EXPECT_THROW(map_->Add("c", 3), std::logic_error);
  map_->Remove("c");
  trace->OnAdded([](const std::string&, const int&) {});
  map_->Add("d", 5);
  // Still 1 from the push: even with an updated callback present, the later single changes went to
  // the added and removed callbacks.
  EXPECT_EQ(batches, 1);
}

TEST_F(MapTraceTest, ACallbackThatChangesTheMapSeesANestedDelivery) {
  auto trace = Trace(kSync);
  trace->OnAdded([this](const std::string& k, const int& v) {
    log_.push_back("+" + k);
    // Add is re-entered before the outer callback has returned. "b" is therefore announced in full
    // between "+a" and "done a", instead of being queued behind it.
    if (k == "a") map_->Add("b", v);
    log_.push_back("done " + k);
  });
  map_->Add("a", 1);
  EXPECT_EQ(log_, (Log{"modified", "+a", "modified", "+b", "done b", "done a"}));
}

// Notices nested one, two and three deep, the innermost of which destroys
// the map: a trace that the end lets go (as a streamer does) leaves every
// walk of the list, which each enclosing walk still reads.
TEST_F(MapTraceTest, ANestedNoticeThatDestroysTheMapEndsEveryEnclosingWalk) {
  for (int depth = 1; depth <= 3; ++depth) {
    // The previous round destroyed its map, so each depth starts with a new one.
    map_ = NewMap();
    log_.clear();
    auto trace = Trace(kSync);
    trace->OnAdded([this, depth](const std::string& k, const int& v) {
      log_.push_back("+" + k);
      // The value counts the nesting. At depth 3 the keys are "a" with 1, "a+" with 2 and "a++"
      // with 3; the first two add the next key, and the third destroys the map while three walks
      // are open.
      if (v < depth) {
        map_->Add(k + "+", v + 1);
      } else {
        map_.reset();
      }
    });
    // Sits between the other two in the order of creation, so when it drops itself the open walks
    // must still find their way on to the trace after it.
    auto goes = map_->TraceChanges("goes", kSync);
    goes->OnDestroyed([&goes] { goes.reset(); });
    auto after = Trace(kSync);
    // Replaces only the added callback; "modified" and "destroyed" still go to the log, which is
    // why these show up for this trace as well.
    after->OnAdded([this](const std::string& k, const int&) { log_.push_back("after +" + k); });
    map_->Add("a", 1);
    EXPECT_FALSE(map_) << depth;
    EXPECT_FALSE(goes) << depth;
    // Each notice reached each trace once, the end's as well; the walks go
    // on past the end, outermost last.
    Log expected;
    std::vector<std::string> keys{"a"};
    while (static_cast<int>(keys.size()) < depth) keys.push_back(keys.back() + "+");
    // On the way in, only the first trace has been reached. For depth 2 this gives "modified",
    // "+a", "modified", "+a+".
    for (const std::string& key : keys) expected.insert(expected.end(), {"modified", "+" + key});
    // One from each of the two logging traces; the one in between has its own destroyed callback,
    // which logs nothing.
    expected.insert(expected.end(), {"destroyed", "destroyed"});
    // On the way out the innermost walk resumes first, so the last trace hears the keys in
    // reverse. For depth 2: "modified", "after +a+", "modified", "after +a".
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
      expected.insert(expected.end(), {"modified", "after +" + *key});
    }
    EXPECT_EQ(log_, expected) << depth;
  }
}

// A map's saved or replicated cell: entries added, then keys removed.
Protocol::Value MapCell(const std::vector<std::pair<std::string, int>>& added,
                        const std::vector<std::string>& removed) {
  // The update extension exists even when both lists are empty. Keys are text and values are
  // integers, matching the text map used by these tests.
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

// A change told in steps (a clear, a load) whose step's notice ends the
// map, from inside the same change nested one, two and three deep: every
// enclosing change stops at that step, and the store hears nothing more of
// the gone map.
TEST_F(MapTraceTest, ANoticeThatEndsTheMapStopsEveryEnclosingClearAndLoad) {
  const Protocol::Value replacing = MapCell({{"x", 1}, {"y", 2}, {"z", 3}}, {});
  // Names the same six keys that each round puts into the map, so every removal finds its entry
  // and would give a notice if the load went on.
  const Protocol::Value removing = MapCell({}, {"a", "b", "c", "d", "e", "f"});
  const struct {
    const char* name;
    std::function<void(TextMap&)> run;
  } kChanges[] = {
      {"clear", [](TextMap& m) { m.Clear(); }},
      {"saved load", [&](TextMap& m) { m.LoadValue(Persistence, replacing); }},
      {"replicated additions", [&](TextMap& m) { m.LoadValue(Replication, replacing); }},
      {"replicated removals", [&](TextMap& m) { m.LoadValue(Replication, removing); }},
  };
  for (const auto& change : kChanges) {
    for (int depth = 1; depth <= 3; ++depth) {
      SCOPED_TRACE(std::string(change.name) + ", depth " + std::to_string(depth));
      map_ = NewMap();
      for (const char* key : {"a", "b", "c", "d", "e", "f"}) map_->Add(key, 0);
      // Copied while the map lives, since the store callback has to recognise notices about it
      // after the pointer is null.
      const ObjectId id = map_->GetObjectId();
      int heard = 0;
      int afterEnd = 0;
      auto trace = map_->TraceChanges("test", kSync);
      trace->OnModified([&] {
        ++heard;
        // Runs the same change again from inside its own first notice until the wanted depth is
        // reached, then ends the map. At depth 2 a clear's first removal starts a second clear,
        // whose first removal destroys the map.
        if (heard < depth) {
          change.run(*map_);
        } else {
          map_.reset();
        }
      });
      auto storeTrace = store_.TraceStore()->OnModified([&](ObjectId changed) {
        // `reset` empties the pointer before it deletes the map, so a notice sent during the
        // destruction would be counted here, as well as one sent by an enclosing change that went
        // on.
        if (!map_ && changed == id) ++afterEnd;
      });
      change.run(*map_);
      EXPECT_FALSE(map_);
      // One notice per level and no more: had an enclosing change gone on to its next entry, the
      // count would exceed the depth.
      EXPECT_EQ(heard, depth);
      EXPECT_EQ(afterEnd, 0);
    }
  }
}

TEST_F(MapTraceTest, PushDeliversTheWholeMapAndSurvivesACallbackThatErases) {
  for (int n = 0; n < 30; ++n) map_->Add("k" + std::to_string(n), n);
  auto trace = map_->TraceChanges("test", kSync);
  int seen = 0;
  trace
      ->OnAdded([&](const std::string& k, const int&) {
        ++seen;
        // Stops the recursion. The addition of "k0x" below calls this callback again at once, and
        // without the check each call would add a further key.
        if (k.back() == 'x') return;
        map_->Remove(k);
        map_->Add(k + "x", 0);
      })
      ->OnRemoved([](const std::string&) {});
  trace->PushObjectState();
  EXPECT_EQ(seen, 30 + 30);  // each entry, and each nested addition
  // Each original key was swapped for one ending in "x", so the size is unchanged, and the push
  // did not go on to deliver the replacements a second time.
  EXPECT_EQ(map_->GetSize(), 30);
}

TEST_F(MapTraceTest, PushHandsTheUpdatedCallbackAStateItsChangesDoNotMove) {
  for (int n = 0; n < 30; ++n) map_->Add("k" + std::to_string(n), n);
  auto trace = map_->TraceChanges("test", kSync);
  std::vector<std::string> seen;
  // The per-entry callbacks are needed although they do nothing: the changes made inside the
  // updated callback are single changes, and with an updated callback alone the trace would throw.
  trace
      ->OnUpdated(
          [&](const MapTrace<TextMap>::Changed& changed, const MapTrace<TextMap>::Removed&) {
            // The loop walks the batch while the map is erased from and added to. It can only see
            // all thirty entries if the batch is separate from the map's own table.
            for (const auto& entry : changed) {
              seen.push_back(entry.first);
              map_->Remove(entry.first);
              map_->Add(entry.first + "x", 0);
            }
          })
      ->OnAdded([](const std::string&, const int&) {})
      ->OnRemoved([](const std::string&) {});
  trace->PushObjectState();
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected;
  for (int n = 0; n < 30; ++n) expected.push_back("k" + std::to_string(n));
  // Sorting as text puts "k10" before "k2", so the expected list, built in number order, needs the
  // same sort as the seen one.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(map_->GetSize(), 30);
}

TEST_F(MapTraceTest, AThrowingImmediateCallbackReachesTheChanger) {
  auto trace = Trace(kSync);
  trace->OnAdded([](const std::string&, const int&) { throw std::runtime_error("no"); });
  // Nothing between the callback and the caller swallows the exception, and the value was stored
  // before the callback ran, so the map still has it afterwards.
  EXPECT_THROW(map_->Add("a", 1), std::runtime_error);
  EXPECT_EQ(map_->Get("a"), 1);
}

TEST_F(MapTraceTest, BufferedTraceKeepsOneNetChangePerKey) {
  auto trace = Trace(kBuffered);
  map_->Add("twice", 1);
  map_->Add("twice", 2);
  map_->Add("gone", 1);
  // A key that came and went within the batch is still recorded as removed, even though no
  // listener ever heard of its addition.
  map_->Remove("gone");
  map_->Add("back", 1);
  map_->Remove("back");
  map_->Add("back", 3);
  for (const char* key : {"a", "b", "c"}) {
    map_->Add(key, 0);
    map_->Remove(key);
  }
  // Takes "a" back out of the removals gone, a, b, c. The last key moves into its place, giving
  // gone, c, b, so removals are not strictly in the order they happened.
  map_->Add("a", 4);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(Collected(trace), (Log{"+a=4", "+back=3", "+twice=2", "-gone", "-c", "-b"}));
  // Saving consumes nothing.
  EXPECT_EQ(Collected(trace), (Log{"+a=4", "+back=3", "+twice=2", "-gone", "-c", "-b"}));

  buffered_->Flush();
  EXPECT_EQ(SortedAdds(), (Log{"modified", "+a=4", "+back=3", "+twice=2", "-gone", "-c", "-b"}));
  EXPECT_TRUE(Collected(trace).empty());
  log_.clear();
  // With nothing pending a flush calls no callback at all, not even "modified".
  buffered_->Flush();
  EXPECT_TRUE(log_.empty());
}

TEST_F(MapTraceTest, BufferedFlushGivesTheBatchToTheUpdatedCallbackAlone) {
  auto trace = Trace(kBuffered);
  size_t changed = 0, removed = 0;
  trace->OnUpdated([&](const MapTrace<TextMap>::Changed& c, const MapTrace<TextMap>::Removed& r) {
    changed = c.size();
    removed = r.size();
  });
  map_->Add("a", 1);
  map_->Add("b", 1);
  map_->Add("x", 1);
  map_->Remove("x");
  buffered_->Flush();
  // "modified" still comes, but no "+" or "-" entries: once an updated callback is set, the flush
  // leaves the per-entry callbacks out.
  EXPECT_EQ(log_, (Log{"modified"}));
  // Two keys changed, "a" and "b", while "x" counts as one removal because it was added and
  // removed in the same batch.
  EXPECT_EQ(changed, 2u);
  EXPECT_EQ(removed, 1u);
}

TEST_F(MapTraceTest, ChangesMadeDuringAFlushComeWithTheNextOne) {
  auto trace = Trace(kBuffered);
  auto typed = std::dynamic_pointer_cast<MapTraceBuffered<TextMap>>(trace);
  map_->Add("a", 1);
  map_->Add("k", 1);
  trace->OnAdded([this](const std::string& k, const int& v) {
    log_.push_back("+" + k + "=" + std::to_string(v));
    // Changes "k", which may still be waiting in the batch being delivered. The old batch must go
    // out unchanged with "+k=1", whichever key the table yields first, and the new value belongs
    // to the next one.
    if (k == "a") {
      map_->Add("k", 2);
      map_->Add("new", 1);
      map_->Remove("a");
    }
  });
  // Straight on the trace, so that the tracer's further passes stay out.
  typed->Flush();
  EXPECT_EQ(SortedAdds(), (Log{"modified", "+a=1", "+k=1"}));
  EXPECT_EQ(Collected(trace), (Log{"+k=2", "+new=1", "-a"}));
  log_.clear();
  // The tracer goes round until nothing changes any more.
  buffered_->Flush();
  EXPECT_EQ(SortedAdds(), (Log{"modified", "+k=2", "+new=1", "-a"}));
}

TEST_F(MapTraceTest, AThrowingBufferedCallbackKeepsTheBatchWithWhatCameMeanwhile) {
  auto trace = Trace(kBuffered);
  auto typed = std::dynamic_pointer_cast<MapTraceBuffered<TextMap>>(trace);
  map_->Add("a", 1);
  map_->Add("b", 1);
  bool fail = true;
  trace->OnModified([&] {
    if (!fail) return;
    map_->Add("a", 2);
    map_->Remove("b");
    map_->Add("c", 3);
    // Thrown at the first callback of the flush, before any entry is delivered, and after three
    // changes have been made.
    throw std::runtime_error("no");
  });
  EXPECT_THROW(typed->Flush(), std::runtime_error);
  // The undelivered batch had a=1 and b=1. The later changes win where both name a key: "a"
  // becomes 2, "b" turns into a removal, and "c" joins.
  EXPECT_EQ(Collected(trace), (Log{"+a=2", "+c=3", "-b"}));
  fail = false;
  typed->Flush();
  // No "modified" here because the replaced callback only returns once `fail` is false, and the
  // failed flush had left the log empty.
  EXPECT_EQ(SortedAdds(), (Log{"+a=2", "+c=3", "-b"}));
  EXPECT_TRUE(Collected(trace).empty());
}

TEST_F(MapTraceTest, APushFromACallbackDuringAFlushLeavesTheBatchWhole) {
  auto trace = Trace(kBuffered);
  map_->Add("a", 1);
  map_->Add("b", 2);
  bool pushed = false;
  trace->OnRemoved([&](const std::string& k) {
    log_.push_back("-" + k);
    // Limits the push to the first removal. A push normally discards what is pending, but the
    // batch already being delivered has to survive it, or "-c" would be lost.
    if (!pushed) {
      pushed = true;
      trace->PushObjectState();
    }
  });
  map_->Remove("b");
  map_->Add("c", 3);
  map_->Remove("c");
  buffered_->Flush();
  // The batch (a, and the removals of b and c), with the push of the whole
  // map nested in the first removal.
  EXPECT_EQ(log_, (Log{"modified", "+a=1", "-b", "modified", "+a=1", "-c"}));
  EXPECT_TRUE(Collected(trace).empty());
}

TEST_F(MapTraceTest, PushDropsWhatABufferedTraceCollected) {
  auto trace = Trace(kBuffered);
  map_->Add("a", 1);
  // The key was never in the map, so this records no removal.
  map_->Remove("z");
  // Delivers the current contents, which already include the pending "a". Keeping the batch would
  // announce that entry again at the next flush, so it is dropped.
  trace->PushObjectState();
  EXPECT_EQ(log_, (Log{"modified", "+a=1"}));
  EXPECT_TRUE(Collected(trace).empty());
  log_.clear();
  buffered_->Flush();
  EXPECT_TRUE(log_.empty());
}

TEST_F(MapTraceTest, BufferedTraceHearsOfTheDestructionAtTheFlush) {
  auto trace = Trace(kBuffered);
  map_->Add("a", 1);
  map_.reset();
  EXPECT_TRUE(log_.empty());
  // The pending addition of "a" is not delivered: for a map that is gone, the flush tells only of
  // the end.
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"destroyed"}));
}

TEST_F(MapTraceTest, ACallbackThatDestroysTheMapDuringAFlush) {
  auto trace = Trace(kBuffered);
  map_->Add("a", 1);
  map_->Add("b", 2);
  trace->OnAdded([this](const std::string& k, const int&) {
    log_.push_back("+" + k);
    map_.reset();
  });
  buffered_->Flush();
  // The batch outlives the map: "modified", both additions in either order, then "destroyed" in
  // the same flush. The second addition resets a pointer that is already null, which does nothing.
  ASSERT_EQ(log_.size(), 4u);
  EXPECT_EQ(log_.back(), "destroyed");
}

TEST_F(MapTraceTest, BufferedTraceCollectsTheKeysAsTheMapFilesThem) {
  RoundedMap rounded;
  rounded.SetObjectMetadata(store_.GetNextObjectId(), store_);
  store_.RegisterObject(rounded);
  auto trace = rounded.TraceChanges("test", kBuffered);
  rounded.Add(csg::Point3(1.4, 2.6, -0.5), nullptr);
  rounded.Add(csg::Point3(0.6, 3.4, 0.2), nullptr);
  Protocol::Value cell;
  ASSERT_TRUE(std::dynamic_pointer_cast<MapTraceBuffered<RoundedMap>>(trace)->SaveObjectState(
      Persistence, &cell));
  const Protocol::Map::Update& update = cell.GetExtension(Protocol::Map::extension);
  // Both points round to (1, 3, 0), so the trace holds one entry. Had it kept the keys as passed
  // in, there would be two, and a replica would not match the map.
  ASSERT_EQ(update.added_size(), 1);
  const veldrin::protocol::point3f& key = update.added(0).key().GetExtension(Protocol::point3f);
  EXPECT_EQ(key.x(), 1);
  EXPECT_EQ(key.y(), 3);
  EXPECT_EQ(key.z(), 0);
  // A third spelling of the same point. It must cancel the pending addition, which works only if
  // removals reach the trace as rounded keys too.
  rounded.Remove(csg::Point3(1.2, 2.9, 0.4));
  // The cell is used again, so the first save's entry is cleared out before counting the second's.
  cell.Clear();
  std::dynamic_pointer_cast<MapTraceBuffered<RoundedMap>>(trace)->SaveObjectState(Persistence,
                                                                                  &cell);
  EXPECT_EQ(cell.GetExtension(Protocol::Map::extension).added_size(), 0);
  EXPECT_EQ(cell.GetExtension(Protocol::Map::extension).removed_size(), 1);
}

TEST_F(MapTraceTest, ASavedBatchReplaysIntoAReplica) {
  for (int n = 0; n < 5; ++n) map_->Add("k" + std::to_string(n), n);
  auto replica = NewMap();
  Protocol::Value whole;
  map_->SaveValue(Replication, &whole);
  replica->LoadValue(Replication, whole);

  // Created after the whole map was copied, so the batch holds only what the replica lacks.
  auto trace = map_->TraceChanges("streamer", kBuffered);
  map_->Add("k0", 10);
  map_->Remove("k1");
  map_->Add("k9", 9);
  map_->Remove("k9");
  map_->Add("k5", 5);
  Protocol::Value delta;
  ASSERT_TRUE(std::dynamic_pointer_cast<MapTraceBuffered<TextMap>>(trace)->SaveObjectState(
      Replication, &delta));
  // Brings "k0" and "k5" as additions and "k1" and "k9" as removals. The replica never had "k9",
  // and the load passes over it.
  replica->LoadValue(Replication, delta);
  EXPECT_EQ(replica->GetContainer(), map_->GetContainer());
}

TEST_F(MapTraceTest, BufferedTraceLinesCarryItsPrefix) {
  veldrin::testing::LogFile file;
  veldrin::testing::ScopedCategoryLevel info(log::categories.dm.trace.map, 5);
  auto trace = Trace(kBuffered);
  map_->Add("a", 1);
  map_->Remove("a");
  Protocol::Value cell;
  // Called for its "saving trace" line only; the result and the cell are not looked at.
  std::dynamic_pointer_cast<MapTraceBuffered<TextMap>>(trace)->SaveObjectState(Replication, &cell);
  buffered_->Flush();
  const std::string prefix =
      "[buf map trace<allocator<char> >,int> test id:" + std::to_string(map_->GetObjectId()) + "] ";
  Log lines;
  // Cuts off what precedes the prefix and skips messages of other origin, so the list compares the
  // trace's own lines in order.
  for (const std::string& message : file.Messages()) {
    const size_t at = message.find("[buf map trace<");
    if (at != std::string::npos) lines.push_back(message.substr(at));
  }
  // Below level 9 a flush writes nothing of its own.
  EXPECT_EQ(lines, (Log{prefix + "creating trace", prefix + "adding a to changed set firing: 0",
                        prefix + "removing a from changed set firing:0", prefix + "saving trace"}));
}

TEST_F(MapTraceTest, TracesReportTheirMemory) {
  auto sync = Trace(kSync);
  auto trace = Trace(kBuffered);
  auto* typed = dynamic_cast<MapTraceBuffered<TextMap>*>(trace.get());
  // The buffered figures are filed under the address of the full buffered object, so the pointer
  // is converted from that type rather than from the base pointer.
  const void* self = static_cast<const void*>(typed);
  MemoryProfile profile;
  sync->GetMemoryProfile(profile);
  trace->GetMemoryProfile(profile);
  EXPECT_EQ(profile["map_trace_sync"][sync.get()], sizeof(MapTraceSync<TextMap>));
  EXPECT_EQ(profile["map_trace_buffered"][self], sizeof(MapTraceBuffered<TextMap>));
  EXPECT_EQ(profile["map_trace_buffered_changed"][self], 0u);
  EXPECT_EQ(profile["map_trace_buffered_removed"][self], 0u);

  const std::string longKey(40, 'k');
  map_->Add(longKey, 1);
  map_->Add("gone", 1);
  map_->Remove("gone");
  // Empties both collections, so that the next Add leaves exactly one changed entry and the figure
  // below can be worked out.
  buffered_->Flush();
  map_->Add(longKey, 2);
  trace->GetMemoryProfile(profile);
  // A second pass checks that the figures replace the earlier ones instead of adding up, and that
  // no second slot appears.
  trace->GetMemoryProfile(profile);
  EXPECT_EQ(profile["map_trace_buffered"].size(), 1u);
  // One entry: the sizes of key and value, one byte more, and the room of the forty-character
  // text.
  EXPECT_EQ(profile["map_trace_buffered_changed"][self],
            sizeof(std::string) + sizeof(int) + 1 + longKey.capacity());
  // The emptied removal array keeps its room.
  EXPECT_GE(profile["map_trace_buffered_removed"][self], sizeof(std::string));
}

TEST_F(MapTraceTest, AnyMapMakesAMapTraceAndAFinishedStoreRefusesIt) {
  Object& object = *map_;
  // Goes through the base class, as code that doesn't know the map's type would. Given a buffered
  // tracer it yields a buffered trace, given the immediate category a sync one, both typed for
  // this map.
  auto buffered = std::dynamic_pointer_cast<MapTraceBuffered<TextMap>>(
      object.TraceObjectChanges("test", *buffered_));
  auto sync =
      std::dynamic_pointer_cast<MapTraceSync<TextMap>>(object.TraceObjectChanges("test", kSync));
  EXPECT_TRUE(buffered);
  EXPECT_TRUE(sync);

  store_.DisableAndClearTraces();
  // Collects the text of failed checks so that it can be compared below. It is created before the
  // refused call, which would otherwise report its failed check elsewhere.
  veldrin::testing::FailedChecks failures;
  TracerSync late("late");
  auto trace = store_.TraceObject("test", *map_, late);
  EXPECT_EQ(failures.texts, (Log{"Assertion Failed: !_tracingDisabled(source/dm/store:916)"}));
}

}  // namespace
}  // namespace veldrin::dm
