/*
 * Checks how a set tells its listeners about changes, either at once or gathered until a flush.
 * The fixture's store has two tracers, and the category given to TraceChanges chooses between
 * them: the sync one calls back from within the change, the buffered one when buffered_ is
 * flushed. Trace turns the callbacks into short tagged strings in one shared log, so a single
 * comparison checks content and order together. The later tests make callbacks change, refill or
 * destroy sets, or throw, while a delivery is under way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dm/boxed.h"
#include "dm/set.h"
#include "dm/set_trace_kind.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

using Texts = Set<std::string>;
using TextTrace = std::shared_ptr<SetTrace<Texts>>;
using Log = std::vector<std::string>;
using JsonBox = Boxed<json::Node, 1027>;

// Categories that tie AddTracer in the fixture to TraceChanges in the tests. The two must differ,
// since the category alone decides which tracer serves a trace.
constexpr int kSync = 1;
constexpr int kBuffered = 2;

std::string Join(const std::vector<std::string>& values) {
  std::string text;
  // Puts the comma before a value once there is text, so "a" and "b" give "a,b" and an empty list
  // gives an empty string.
  for (const std::string& value : values) text += (text.empty() ? "" : ",") + value;
  return text;
}

class SetTraceTest : public ::testing::Test {
 protected:
  SetTraceTest() {
    store_.AddTracer(std::make_shared<TracerSync>("sync"), kSync);
    // buffered_ is already built here, because default member initializers run before the
    // constructor's body.
    store_.AddTracer(buffered_, kBuffered);
  }

  // Sets are fields of records; here each stands alone in the store.
  template <typename T>
  std::shared_ptr<Set<T>> MakeSet() {
    // The caller gets the only owning pointer, so resetting it destroys the set. Several tests
    // rely on that. The id and the store have to be set before the registration.
    auto set = std::make_shared<Set<T>>();
    set->SetObjectMetadata(store_.GetNextObjectId(), store_);
    store_.RegisterObject(*set);
    return set;
  }

  // "<tag>*" modified, "<tag>+v" added, "<tag>-v" removed, "<tag>~"
  // destroyed; with `batches`, "<tag>[added|removed]" for an update.
  TextTrace Trace(Texts& set, int category, const std::string& tag, bool batches = false) {
    auto trace = set.TraceChanges("test", category);
    // The tag is captured by value, as the callbacks outlive the caller's argument. The log is
    // reached through `this`, so a trace must not fire after the fixture is gone.
    trace->OnModified([this, tag] { log_.push_back(tag + "*"); })->OnDestroyed([this, tag] {
      log_.push_back(tag + "~");
    });
    trace->OnAdded([this, tag](const std::string& v) { log_.push_back(tag + "+" + v); })
        ->OnRemoved([this, tag](const std::string& v) { log_.push_back(tag + "-" + v); });
    // The single-value callbacks stay in place beside the batch one. A sync trace uses them for
    // live changes and the batch for a push, while a buffered trace delivers its flush through the
    // batch alone.
    if (batches) {
      trace->OnUpdated([this, tag](const std::vector<std::string>& added,
                                   const std::vector<std::string>& removed) {
        log_.push_back(tag + "[" + Join(added) + "|" + Join(removed) + "]");
      });
    }
    return trace;
  }

  // Must stay ahead of buffered_, whose initializer takes the store.
  Store store_{1, "game"};
  std::shared_ptr<TracerBuffered> buffered_ = std::make_shared<TracerBuffered>("buf", store_);
  Log log_;
};

TEST_F(SetTraceTest, ImmediateTraceHearsEachValueAfterTheStoreTraces) {
  auto set = MakeSet<std::string>();
  auto storeTrace = store_.TraceStore()->OnModified(
      [this](ObjectId id) { log_.push_back("store " + std::to_string(id)); });
  auto a = Trace(*set, kSync, "A", /*batches=*/true);
  set->Insert("x");
  set->Insert("x");
  set->Insert("y");
  set->Remove("x");
  set->Remove("absent");
  // Five calls, but three changes: the repeated "x" and the absent value log nothing. Each change
  // reaches the store trace first, then the set's modified callback, then the value callback.
  // Although the trace has a batch callback, no batch appears.
  EXPECT_EQ(log_, (Log{"store 1", "A*", "A+x", "store 1", "A*", "A+y", "store 1", "A*", "A-x"}));
  log_.clear();
  // Drops the last owner. The trace hears of the destruction only, and the "y" still in the set is
  // not reported as removed.
  set.reset();
  EXPECT_EQ(log_, (Log{"A~"}));
}

TEST_F(SetTraceTest, PushDeliversTheContentAsAdditions) {
  auto set = MakeSet<std::string>();
  for (const char* v : {"a", "b", "c"}) set->Insert(v);
  auto single = Trace(*set, kSync, "S");
  auto batch = Trace(*set, kSync, "B", /*batches=*/true);
  single->PushObjectState();
  batch->PushObjectState();
  // A push to single callbacks gives one modified notice for the whole and one more ahead of each
  // value, so three values make four. With a batch callback there is one notice and one batch.
  EXPECT_EQ(log_, (Log{"S*", "S*", "S+a", "S*", "S+b", "S*", "S+c", "B*", "B[a,b,c|]"}));
}

TEST_F(SetTraceTest, PushWalksTheContentAsItWasWhenACallbackChangesTheSet) {
  auto set = MakeSet<std::string>();
  for (const char* v : {"a", "b"}) set->Insert(v);
  auto trace = set->TraceChanges("test", kSync);
  std::vector<std::string> seen;
  trace->OnAdded([&](const std::string& v) {
    seen.push_back(v);
    // Grows the set's array well past its capacity while it is walked.
    if (v == "a" && seen.size() <= 2)
      for (int i = 0; i < 64; ++i) set->Insert("n" + std::to_string(i));
  });
  trace->PushObjectState();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "a");
  // The nested insertions report n0 to n63 while "a" is still being handled, and the push then
  // goes on to "b". Had it walked the live array, it would have ended on the new values instead.
  EXPECT_EQ(seen.back(), "b");
  // The two original values plus the 64 inserted by the callback.
  EXPECT_EQ(set->GetSize(), 66u);
}

TEST_F(SetTraceTest, AnOwnerOfBatchesOnlyRefusesSingleValues) {
  auto set = MakeSet<std::string>();
  auto trace = set->TraceChanges("test", kSync);
  // Has a batch callback but none for single values, and a sync trace reports live changes one
  // value at a time.
  trace->OnModified([this] { log_.push_back("*"); })
      ->OnUpdated(
          [this](const auto& added, const auto&) { log_.push_back("[" + Join(added) + "]"); });
  try {
    // The refusal comes out of the notice, which precedes the insertion, so "x" never gets into
    // the set.
    set->Insert("x");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "not yet implemented: source/dm/set_trace:76");
  }
  // Without the batch callback there is nothing to refuse: the next insertion passes with just a
  // modified notice.
  trace->OnUpdated(nullptr);
  set->Insert("y");
  trace->OnUpdated(
      [this](const auto& added, const auto&) { log_.push_back("[" + Join(added) + "]"); });
  try {
    // A removal is told afterwards, so "y" is already gone when this throws.
    set->Remove("y");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "not yet implemented: source/dm/set_trace:65");
  }
  trace->PushObjectState();
  // One modified notice each for "x", for "y" going in, for "y" coming out and for the push. The
  // pushed batch is empty because neither value is in the set any more.
  EXPECT_EQ(log_, (Log{"*", "*", "*", "*", "[]"}));
}

TEST_F(SetTraceTest, ImmediateTraceWithoutCallbacksAndInternedReason) {
  auto set = MakeSet<int>();
  std::string reason = "reason from a script";
  auto trace = set->TraceChanges(reason.c_str(), kSync);
  // Overwrites the caller's text with the same length, so a trace that had merely kept the pointer
  // would now show a row of x.
  reason.assign(reason.size(), 'x');
  set->Insert(1);
  set->Remove(1);
  trace->PushObjectState();
  EXPECT_STREQ(trace->GetReason(), "reason from a script");
}

TEST_F(SetTraceTest, BufferedTraceReportsWhereEachValueStandsLast) {
  struct Case {
    const char* name;
    std::vector<std::string> initial;
    std::vector<std::string> steps;  // "+v" inserts, "-v" removes
    Log singles;
    std::string batch;
  };
  // A value is reported once, by its last change: "v" added and then removed counts as removed,
  // though it was not there at the start. In the third case the pending additions are a, b, c, and
  // taking out "a" moves "c" into its place, which gives c, b. Additions are delivered before
  // removals.
  const Case cases[] = {
      {"added then removed", {}, {"+v", "-v"}, {"A*", "A*", "A-v"}, "B[|v]"},
      {"removed then added", {"v"}, {"-v", "+v"}, {"A*", "A*", "A+v"}, "B[v|]"},
      {"three added, the first removed",
       {},
       {"+a", "+b", "+c", "-a"},
       {"A*", "A*", "A+c", "A*", "A+b", "A*", "A-a"},
       "B[c,b|a]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = MakeSet<std::string>();
    for (const std::string& v : c.initial) set->Insert(v);
    // The traces are made after the initial values went in, so those do not count as pending
    // changes.
    auto a = Trace(*set, kBuffered, "A");
    auto b = Trace(*set, kBuffered, "B", /*batches=*/true);
    for (const std::string& step : c.steps) {
      if (step[0] == '+') set->Insert(step.substr(1));
      if (step[0] == '-') set->Remove(step.substr(1));
    }
    EXPECT_TRUE(log_.empty());
    log_.clear();
    buffered_->Flush();
    Log expected = c.singles;
    expected.push_back("B*");
    expected.push_back(c.batch);
    // The two traces of one object fire in the order they were made.
    EXPECT_EQ(log_, expected);
    log_.clear();
    // A second flush has nothing left to tell and does not even give a modified notice.
    buffered_->Flush();
    EXPECT_TRUE(log_.empty());
  }
}

TEST_F(SetTraceTest, BufferedSaveWritesThePendingValuesAndConsumesNothing) {
  auto set = MakeSet<int>();
  set->Insert(9);
  auto trace = set->TraceChanges("streamer", kBuffered);
  // Saving the pending values belongs to the buffered interface, which the trace is cast to here.
  // The reference cast throws if the trace is of another kind.
  auto& saver = dynamic_cast<TraceBuffered&>(*trace);
  Protocol::Value cell;
  // The 9 was there before the trace, so nothing is pending. The result is false, yet the set
  // extension is written all the same.
  EXPECT_FALSE(saver.SaveObjectState(Replication, &cell));
  EXPECT_TRUE(cell.HasExtension(Protocol::Set::extension));
  set->Insert(1);
  set->Insert(2);
  set->Remove(9);
  EXPECT_TRUE(saver.SaveObjectState(Replication, &cell));
  // Saving twice into one cell appends the same values again, hence 1, 2, 1, 2 and 9, 9 below. The
  // first save therefore used nothing up. A caller that wants a single copy needs a fresh cell.
  EXPECT_TRUE(saver.SaveObjectState(Replication, &cell));
  const Protocol::Set::Update& update = cell.GetExtension(Protocol::Set::extension);
  std::vector<int> added, removed;
  for (const auto& v : update.added()) added.push_back(v.GetExtension(Protocol::integer));
  for (const auto& v : update.removed()) removed.push_back(v.GetExtension(Protocol::integer));
  EXPECT_EQ(added, (std::vector<int>{1, 2, 1, 2}));
  EXPECT_EQ(removed, (std::vector<int>{9, 9}));
  EXPECT_EQ(update.contents_size(), 0);
  EXPECT_FALSE(update.added(0).has_type_id());
}

TEST_F(SetTraceTest, BufferedSetOfSharedBoxesKeepsARemovedBoxUntilTheFlush) {
  store_.RegisterAllocator(JsonBox::GetObjectTypeStatic(),
                           [] { return std::make_shared<JsonBox>(); });
  auto set = MakeSet<SharedJsonBox>();
  auto box = store_.AllocObject<JsonBox>();
  const ObjectId boxId = box->GetObjectId();
  std::weak_ptr<JsonBox> watch = box;
  set->Insert(box);
  auto trace = set->TraceChanges("test", kBuffered);
  std::vector<ObjectId> removed;
  trace->OnRemoved([&](const SharedJsonBox& b) { removed.push_back(b ? b->GetObjectId() : 0); });
  set->Remove(box);
  box.reset();
  // The set and the local pointer have both let go, so the pending removal is what still owns the
  // box. That lets the save below write its id.
  EXPECT_FALSE(watch.expired());
  Protocol::Value cell;
  ASSERT_TRUE(dynamic_cast<TraceBuffered&>(*trace).SaveObjectState(Replication, &cell));
  EXPECT_EQ(cell.GetExtension(Protocol::Set::extension)
                .removed(0)
                .GetExtension(Protocol::Ref::ref_object_id),
            boxId);
  buffered_->Flush();
  EXPECT_EQ(removed, (std::vector<ObjectId>{boxId}));
  // Delivering the removal releases the last reference, so the box lives no longer than the flush.
  EXPECT_TRUE(watch.expired());
}

TEST_F(SetTraceTest, PushForgetsWhatABufferedTraceCollected) {
  auto set = MakeSet<std::string>();
  auto a = Trace(*set, kBuffered, "A", /*batches=*/true);
  set->Insert("a");
  a->PushObjectState();
  // The push has already delivered "a" and dropped it from the pending changes, so the flush
  // reports "b" alone.
  set->Insert("b");
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A*", "A[a|]", "A*", "A[b|]"}));
  log_.clear();
  // A change that a push took back still has the tracer flush the set:
  // the owner hears an empty batch.
  set->Insert("c");
  a->PushObjectState();
  log_.clear();
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A*", "A[|]"}));
}

TEST_F(SetTraceTest, ADestroyedSetGetsOnlyItsDestructionEvenWithChangesPending) {
  auto set = MakeSet<std::string>();
  auto a = Trace(*set, kBuffered, "A");
  set->Insert("x");
  // The set goes while "x" is still pending. The flush must neither deliver that value nor touch
  // the destroyed set.
  set.reset();
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A~"}));
}

TEST_F(SetTraceTest, ACallbackThatDestroysAnotherSetOfTheSamePass) {
  auto first = MakeSet<std::string>();
  auto second = MakeSet<std::string>();
  auto a = Trace(*first, kBuffered, "A");
  auto b = Trace(*second, kBuffered, "B");
  // Whichever fires first destroys the other, which then must hear only of
  // its destruction.
  a->OnAdded([&](const std::string& v) {
    log_.push_back("A+" + v);
    second.reset();
  });
  b->OnAdded([&](const std::string& v) {
    log_.push_back("B+" + v);
    first.reset();
  });
  first->Insert("1");
  second->Insert("2");
  buffered_->Flush();
  // The order of two sets within a flush is left open, so both outcomes pass. In each, the first
  // set gives its two modified notices and its value, and the other gives its destruction without
  // its pending value.
  EXPECT_TRUE((log_ == Log{"A*", "A*", "A+1", "B~"}) || (log_ == Log{"B*", "B*", "B+2", "A~"}))
      << Join(log_);
}

TEST_F(SetTraceTest, ChangesACallbackMakesToItsOwnSetComeInTheSameFlush) {
  auto set = MakeSet<std::string>();
  auto trace = set->TraceChanges("test", kBuffered);
  auto& saver = dynamic_cast<TraceBuffered&>(*trace);
  std::vector<std::string> saved;
  trace->OnModified([&] {
    Protocol::Value cell;
    // Saves from inside the notice, which shows what the trace holds as pending at that very
    // moment.
    saver.SaveObjectState(Replication, &cell);
    std::vector<std::string> batch;
    for (const auto& v : cell.GetExtension(Protocol::Set::extension).added())
      batch.push_back(v.GetExtension(Protocol::string));
    saved.push_back(Join(batch));
  });
  trace->OnAdded([&](const std::string& v) {
    log_.push_back("+" + v);
    // "a" has one character and sets off 16 insertions. Names such as "a.0" have at least three,
    // so they add nothing more and the flush comes to an end.
    if (v.size() < 3) {
      // Enough to move the array that is being walked, were it touched.
      for (int i = 0; i < 16; ++i) set->Insert(v + "." + std::to_string(i));
    }
  });
  set->Insert("a");
  buffered_->Flush();
  // "a" and its 16 followers, all within one flush and in the order of insertion.
  ASSERT_EQ(log_.size(), 17u);
  EXPECT_EQ(log_[0], "+a");
  EXPECT_EQ(log_[1], "+a.0");
  EXPECT_EQ(log_[16], "+a.15");
  ASSERT_GE(saved.size(), 2u);
  EXPECT_EQ(saved[0], "a");
  // The first two notices belong to the round that delivers "a". By the third, the pending values
  // are the new ones and "a" is no longer among them.
  EXPECT_EQ(saved[2].substr(0, 4), "a.0,");
  log_.clear();
  buffered_->Flush();
  EXPECT_TRUE(log_.empty());
}

TEST_F(SetTraceTest, AThrowingCallbackKeepsTheBatchAndLaterChangesDecide) {
  auto set = MakeSet<std::string>();
  set->Insert("old");
  // Makes the callback fail on the first flush only. The second flush then shows what was kept.
  bool refuse = true;
  auto trace = set->TraceChanges("test", kBuffered);
  trace->OnUpdated(
      [&](const std::vector<std::string>& added, const std::vector<std::string>& removed) {
        log_.push_back("[" + Join(added) + "|" + Join(removed) + "]");
        if (!refuse) return;
        // Made while the batch is delivered, then the callback fails.
        set->Remove("a");
        set->Insert("c");
        throw std::runtime_error("refused");
      });
  set->Insert("a");
  set->Insert("b");
  set->Remove("old");
  EXPECT_THROW(buffered_->Flush(), std::runtime_error);
  refuse = false;
  buffered_->Flush();
  // The failed batch is not lost, and the changes made during it are merged in: "a" moves from the
  // additions to the removals, "c" joins the additions, and "b" and "old" are delivered again.
  EXPECT_EQ(log_, (Log{"[a,b|old]", "[c,b|old,a]"}));
  log_.clear();
  set->Insert("d");
  buffered_->Flush();
  // After a delivery that succeeded nothing is carried over, so the next flush tells of "d" alone.
  EXPECT_EQ(log_, (Log{"[d|]"}));
}

// A set's saved or replicated cell: elements added, then removed.
Protocol::Value SetCell(const std::vector<std::string>& added,
                        const std::vector<std::string>& removed) {
  Protocol::Value cell;
  Protocol::Set::Update* update = cell.MutableExtension(Protocol::Set::extension);
  for (const std::string& text : added) update->add_added()->SetExtension(Protocol::string, text);
  for (const std::string& text : removed)
    update->add_removed()->SetExtension(Protocol::string, text);
  return cell;
}

// An insertion, a clear or a load whose notice ends the set, from inside
// the same change nested one, two and three deep: every enclosing change
// stops there, and the store hears nothing more of the gone set.
TEST_F(SetTraceTest, ANoticeThatEndsTheSetStopsEveryEnclosingChange) {
  // Both cells carry several elements, so a load that went on after the set's end would still have
  // work to do and would be noticed.
  const Protocol::Value replacing = SetCell({"x", "y", "z"}, {});
  const Protocol::Value removing = SetCell({}, {"a", "b", "c", "d"});
  const struct {
    const char* name;
    std::function<void(Texts&)> run;
  } kChanges[] = {
      {"insert", [](Texts& s) { s.Insert("n"); }},
      {"clear", [](Texts& s) { s.Clear(); }},
      {"saved load", [&](Texts& s) { s.LoadValue(Persistence, replacing); }},
      {"replicated additions", [&](Texts& s) { s.LoadValue(Replication, replacing); }},
      {"replicated removals", [&](Texts& s) { s.LoadValue(Replication, removing); }},
  };
  for (const auto& change : kChanges) {
    for (int depth = 1; depth <= 3; ++depth) {
      SCOPED_TRACE(std::string(change.name) + ", depth " + std::to_string(depth));
      std::shared_ptr<Texts> set = MakeSet<std::string>();
      for (const char* text : {"a", "b", "c", "d"}) set->Insert(text);
      // Copied now, because the set can no longer be asked once its own notice has destroyed it.
      const ObjectId id = set->GetObjectId();
      int heard = 0;
      int afterEnd = 0;
      auto trace = set->TraceChanges("test", kSync);
      trace->OnModified([&] {
        ++heard;
        // At depth 2 the first notice starts the same change again, and the second destroys the
        // set while both changes are still on the call stack.
        if (heard < depth) {
          change.run(*set);
        } else {
          set.reset();
        }
      });
      auto storeTrace = store_.TraceStore()->OnModified([&](ObjectId changed) {
        // Counts only what the store reports under this id after the pointer was cleared. Notices
        // from before the end are expected.
        if (!set && changed == id) ++afterEnd;
      });
      change.run(*set);
      EXPECT_FALSE(set);
      // An enclosing change that carried on after the set's end would have raised more notices
      // than there are levels.
      EXPECT_EQ(heard, depth);
      EXPECT_EQ(afterEnd, 0);
    }
  }
}

// The addition is told before the element is in: a notice that adds the
// same element leaves it there once.
TEST_F(SetTraceTest, AnElementItsOwnNoticeAddsAgainIsHeldOnce) {
  auto set = MakeSet<std::string>();
  auto a = Trace(*set, kSync, "A");
  bool again = true;
  a->OnAdded([&](const std::string& v) {
    log_.push_back("A+" + v);
    // The exchange returns true once and false from then on, so the nested insertion happens a
    // single time. The element is not in the set yet, so this insertion goes all the way through
    // with notices of its own.
    if (std::exchange(again, false)) set->Insert(v);
  });
  set->Insert("x");
  EXPECT_EQ(set->GetContainer(), (std::vector<std::string>{"x"}));
  // Two additions are told for the one element held, because both insertions gave their notice
  // before either had put "x" in.
  EXPECT_EQ(log_, (Log{"A*", "A+x", "A*", "A+x"}));
}

TEST_F(SetTraceTest, MemoryReportCountsEachTraceOnceWithItsPendingValues) {
  auto set = MakeSet<std::string>();
  auto now = set->TraceChanges("test", kSync);
  auto later = set->TraceChanges("test", kBuffered);
  // A baseline with nothing pending, to separate the size of the traces themselves from that of
  // the values they hold.
  MemoryProfile before;
  store_.ReportMemoryProfile(before);
  set->Insert(std::string(100, 'x'));
  MemoryProfile profile;
  store_.ReportMemoryProfile(profile);
  // Reported twice into the same profile on purpose: each trace must still have one entry there,
  // not two.
  store_.ReportMemoryProfile(profile);
  ASSERT_EQ(profile["set_trace_sync"].size(), 1u);
  ASSERT_EQ(profile["set_trace_buffered"].size(), 1u);
  // A sync trace keeps no values, so its size has not moved. The buffered one grows by at least
  // the string object and its 100 characters.
  EXPECT_EQ(profile["set_trace_sync"].begin()->second, before["set_trace_sync"].begin()->second);
  EXPECT_GE(profile["set_trace_buffered"].begin()->second,
            before["set_trace_buffered"].begin()->second + sizeof(std::string) + 100);
}

}  // namespace
}  // namespace veldrin::dm
