#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dm/boxed.h"
#include "dm/boxed_trace_kind.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

using IntBox = Boxed<int, 5>;
using IntTrace = std::shared_ptr<BoxedTrace<IntBox>>;

constexpr int kSync = 1;
constexpr int kBuffered = 2;

class BoxedTraceTest : public ::testing::Test {
 protected:
  BoxedTraceTest() {
    store_.RegisterAllocator(IntBox::GetObjectTypeStatic(),
                             [] { return std::make_shared<IntBox>(); });
    store_.AddTracer(std::make_shared<TracerSync>("sync"), kSync);
    store_.AddTracer(buffered_, kBuffered);
  }
  std::shared_ptr<IntBox> Box() { return store_.AllocObject<IntBox>(); }
  // A trace that writes "<tag>=<value>" for a change and "<tag>~" for a
  // destruction into `log_`.
  IntTrace Trace(IntBox& box, int category, const std::string& tag) {
    auto trace = store_.TraceObject("test", box, category);
    trace->OnChanged([this, tag](const int& v) { log_.push_back(tag + "=" + std::to_string(v)); })
        ->OnDestroyed([this, tag] { log_.push_back(tag + "~"); });
    return trace;
  }

  Store store_{1, "game"};
  std::shared_ptr<TracerBuffered> buffered_ = std::make_shared<TracerBuffered>("buf", store_);
  std::vector<std::string> log_;
};

using Log = std::vector<std::string>;

// Without store traces, streamers or traces of the box, a change is only a
// stamp; whoever starts listening later hears the next one.
TEST(BoxedChanges, AChangeNobodyHearsIsStampedAndLaterListenersHearTheNext) {
  Store store(1, "game");
  store.RegisterAllocator<IntBox>();
  store.AddTracer(std::make_shared<TracerSync>("sync"), kSync);
  auto box = store.AllocObject<IntBox>();
  auto other = store.AllocObject<IntBox>();
  const int32_t next = store.GetNextGenerationId() + 1;
  box->Set(1);
  EXPECT_EQ(box->GetLastModified(), next);
  EXPECT_EQ(box->Get(), 1);

  Log log;
  auto trace = store.TraceObject("test", *box, kSync)->OnChanged([&](const int& v) {
    log.push_back("box=" + std::to_string(v));
  });
  box->Set(2);
  other->Set(3);
  EXPECT_EQ(other->GetLastModified(), next + 2);
  auto storeTrace = store.TraceStore()->OnModified(
      [&](ObjectId id) { log.push_back("store " + std::to_string(id)); });
  other->Set(4);
  EXPECT_EQ(log, (Log{"box=2", "store " + std::to_string(other->GetObjectId())}));
}

TEST_F(BoxedTraceTest, ImmediateTracesHearEachChangeAfterTheStoreTraces) {
  auto box = Box();
  auto storeTrace = store_.TraceStore()->OnModified(
      [this](ObjectId id) { log_.push_back("store " + std::to_string(id)); });
  auto a = Trace(*box, kSync, "A");
  auto b = box->TraceChanges("test", kSync);
  b->OnChanged([this](const int& v) {
     log_.push_back("B=" + std::to_string(v));
   })->OnDestroyed([this] { log_.push_back("B~"); });
  const int32_t stamp = box->GetLastModified();
  box->Set(4);
  box->Modify([](int& v) { v += 1; });
  EXPECT_EQ(log_, (Log{"store 1", "A=4", "B=4", "store 1", "A=5", "B=5"}));
  EXPECT_GT(box->GetLastModified(), stamp);
  log_.clear();
  a->PushObjectState();
  box.reset();
  EXPECT_EQ(log_, (Log{"A=5", "A~", "B~"}));
}

TEST_F(BoxedTraceTest, ImmediateCallbackThatDestroysItsBoxLetsTheWalkFinish) {
  auto box = Box();
  auto a = box->TraceChanges("test", kSync);
  a->OnChanged([&](const int&) {
     log_.push_back("A");
     box.reset();
   })->OnDestroyed([this] { log_.push_back("A~"); });
  auto b = box->TraceChanges("test", kSync);
  b->OnModified([this] { log_.push_back("B"); })->OnDestroyed([this] { log_.push_back("B~"); });
  box->Set(1);
  EXPECT_EQ(log_, (Log{"A", "A~", "B~", "B"}));
}

// Changes nested one, two and three deep, the innermost of whose notices
// destroys the box: no later trace of any enclosing walk is handed the
// value the box held; a later immediate trace hears of each change alone,
// a buffered one of the end alone.
TEST_F(BoxedTraceTest, ANestedNoticeThatDestroysTheBoxTellsNoLaterTraceItsValue) {
  for (int depth = 1; depth <= 3; ++depth) {
    SCOPED_TRACE(depth);
    log_.clear();
    auto box = Box();
    auto a = Trace(*box, kSync, "A");
    a->OnChanged([&](const int& v) {
      log_.push_back("A=" + std::to_string(v));
      if (v < depth) {
        box->Set(v + 1);
      } else {
        box.reset();
      }
    });
    auto b = Trace(*box, kSync, "B");
    b->OnModified([this] { log_.push_back("B*"); });
    auto c = Trace(*box, kBuffered, "C");
    box->Set(1);
    EXPECT_FALSE(box);
    buffered_->Flush();
    Log expected;
    for (int v = 1; v <= depth; ++v) expected.push_back("A=" + std::to_string(v));
    expected.insert(expected.end(), {"A~", "B~"});
    expected.insert(expected.end(), depth, "B*");
    expected.push_back("C~");
    EXPECT_EQ(log_, expected);
  }
}

TEST_F(BoxedTraceTest, ModifiedCallbackRunsBeforeTheChangedCallback) {
  auto box = Box();
  auto trace = Trace(*box, kSync, "A");
  trace->OnModified([this] { log_.push_back("modified"); });
  box->Set(2);
  trace->OnChanged(nullptr);
  box->Set(3);
  EXPECT_EQ(log_, (Log{"modified", "A=2", "modified"}));
}

// Immediate traces left without callbacks are passed over, but whether a
// trace has any is read at each notice: one given a callback by an earlier
// trace's callback hears that same change, in its place, and one dropped
// by it is skipped and pruned while the others keep their order.
TEST_F(BoxedTraceTest, ImmediateTracesWithoutCallbacksNeitherHearNorDisturbTheOthers) {
  auto box = Box();
  auto bare = box->TraceChanges("test", kSync);
  auto first = box->TraceChanges("test", kSync);
  auto late = box->TraceChanges("test", kSync);
  auto dropped = box->TraceChanges("test", kSync);
  auto changedOnly = box->TraceChanges("test", kSync);
  auto destroyedOnly = box->TraceChanges("test", kSync);
  changedOnly->OnChanged([this](const int& v) { log_.push_back("C=" + std::to_string(v)); });
  destroyedOnly->OnDestroyed([this] { log_.push_back("D~"); });
  first->OnModified([&] {
    log_.push_back("F");
    late->OnChanged([this](const int& v) { log_.push_back("L=" + std::to_string(v)); });
    dropped.reset();
  });
  box->Set(1);
  EXPECT_EQ(log_, (Log{"F", "L=1", "C=1"}));

  log_.clear();
  first->OnModified(nullptr);
  late->OnModified([this] { log_.push_back("L"); })->OnChanged(nullptr);
  box->Modify([](int& v) { v += 1; });
  EXPECT_EQ(log_, (Log{"L", "C=2"}));

  log_.clear();
  late->OnModified(nullptr);
  changedOnly->OnChanged(nullptr);
  box->Set(3);
  EXPECT_EQ(log_, Log{});
  bare->OnDestroyed([this] { log_.push_back("B~"); });
  box.reset();
  EXPECT_EQ(log_, (Log{"B~", "D~"}));
}

TEST_F(BoxedTraceTest, TraceMadeDuringAChangeHearsOnlyLaterChanges) {
  auto box = Box();
  IntTrace late;
  auto a = store_.TraceObject("test", *box, kSync)->OnChanged([&](const int&) {
    if (!late) late = Trace(*box, kSync, "late");
  });
  box->Set(1);
  EXPECT_TRUE(log_.empty());
  box->Set(2);
  EXPECT_EQ(log_, (Log{"late=2"}));
}

TEST_F(BoxedTraceTest, ThrowingCallbackStopsTheWalkAndReachesTheCaller) {
  auto box = Box();
  auto a = store_.TraceObject("test", *box, kSync)->OnChanged([](const int&) {
    throw std::runtime_error("refused");
  });
  auto b = Trace(*box, kSync, "B");
  EXPECT_THROW(box->Set(1), std::runtime_error);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(box->Get(), 1);
}

TEST_F(BoxedTraceTest, ReleasedTracesAreNotCalledAndReasonsAreInterned) {
  auto box = Box();
  std::string reason = "reason from a script";
  auto a = store_.TraceObject(reason.c_str(), *box, kSync);
  reason.assign(reason.size(), 'x');
  EXPECT_STREQ(a->GetReason(), "reason from a script");
  auto b = Trace(*box, kSync, "B");
  b.reset();
  box->Set(1);
  EXPECT_TRUE(log_.empty());
}

// The trace statistics count what still listens: a released trace, or one
// whose box is gone, drops out; buffered and immediate traces both count.
TEST_F(BoxedTraceTest, TraceReasonsCountOnlyLiveTraces) {
  const auto counts = [this] {
    std::map<std::string, int32_t> byText;
    for (const auto& [reason, count] : store_.GetTraceReasons()) byText[reason] += count;
    return byText;
  };
  EXPECT_TRUE(counts().empty());
  auto box = Box();
  auto other = Box();
  auto a = store_.TraceObject("watch", *box, kSync);
  auto b = store_.TraceObject("watch", *other, kBuffered);
  auto c = store_.TraceObject("other watch", *box, kSync);
  auto released = store_.TraceObject("released", *box, kSync);
  released.reset();
  EXPECT_EQ(counts(), (std::map<std::string, int32_t>{{"other watch", 1}, {"watch", 2}}));
  // Reasons are interned: the same text from another buffer is one key.
  const std::string again = "watch";
  auto d = store_.TraceObject(again.c_str(), *other, kSync);
  EXPECT_EQ(store_.GetTraceReasons().size(), 2u);
  EXPECT_EQ(counts().at("watch"), 3);
  a.reset();
  c.reset();
  EXPECT_EQ(counts(), (std::map<std::string, int32_t>{{"watch", 2}}));
  other.reset();
  EXPECT_TRUE(counts().empty());
}

TEST_F(BoxedTraceTest, CategoriesAndTracersAreChecked) {
  auto box = Box();
  EXPECT_THROW(store_.TraceObject("test", *box, 99), std::logic_error);
  EXPECT_THROW(store_.AddTracer(std::make_shared<TracerSync>("again"), kSync), std::logic_error);
  struct Odd : Tracer {
    Odd() : Tracer("odd") {}
    TracerType GetType() const override { return static_cast<TracerType>(7); }
    void GetMemoryProfile(MemoryProfile&) const override {}
  };
  try {
    Odd odd;
    store_.TraceObject("test", *box, odd);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "unknown tracer type 7");
  }
}

TEST_F(BoxedTraceTest, StoreTraceReplaysAndFollowsAllocation) {
  auto first = Box();
  int alloced = 0;
  auto trace = store_.TraceStore()
                   ->OnAlloced([&](const std::shared_ptr<Object>&) { ++alloced; })
                   ->OnDestroyed([this](ObjectId id, bool dynamic) {
                     log_.push_back(std::to_string(id) + (dynamic ? " dynamic" : " static"));
                   })
                   ->PushStoreState();
  EXPECT_EQ(alloced, 1);
  auto second = Box();
  EXPECT_EQ(alloced, 2);
  first.reset();
  EXPECT_EQ(log_, (Log{"1 dynamic"}));
}

TEST_F(BoxedTraceTest, BufferedTraceReportsTheLatestValueOncePerFlush) {
  auto box = Box();
  auto a = Trace(*box, kBuffered, "A");
  box->Set(1);
  box->Set(2);
  EXPECT_TRUE(log_.empty());
  buffered_->Flush();
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A=2"}));
}

TEST_F(BoxedTraceTest, BufferedTraceOfABoxChangedThenDestroyedHearsOnlyTheDestruction) {
  for (bool stopped : {false, true}) {
    log_.clear();
    auto box = Box();
    auto a = Trace(*box, kBuffered, "A");
    box->Set(1);
    if (stopped) buffered_->Stop();
    box.reset();
    buffered_->Flush();
    buffered_->Start();
    EXPECT_EQ(log_, stopped ? Log{} : Log{"A~"}) << "stopped " << stopped;
  }
}

TEST_F(BoxedTraceTest, CallbackThatDestroysABoxWaitingInTheSamePass) {
  auto first = Box();
  auto second = Box();
  auto a = Trace(*first, kBuffered, "A");
  auto b = Trace(*second, kBuffered, "B");
  // Whichever is flushed first destroys the other, which must then hear
  // only of its destruction.
  a->OnChanged([&](const int& v) {
    log_.push_back("A=" + std::to_string(v));
    second.reset();
  });
  b->OnChanged([&](const int& v) {
    log_.push_back("B=" + std::to_string(v));
    first.reset();
  });
  first->Set(1);
  second->Set(2);
  buffered_->Flush();
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_TRUE((log_ == Log{"A=1", "B~"}) || (log_ == Log{"B=2", "A~"}));
}

TEST_F(BoxedTraceTest, AFlushFiresTheChangedBoxesInAscendingIdOrder) {
  // Few boxes, enough for the tracer's bulk sort, and ids spread over
  // every byte that sort looks at.
  struct Case {
    int count;
    ObjectId firstId;  // 0: fresh ids
    ObjectId step;
  };
  for (const Case& c : {Case{5, 0, 0}, Case{300, 0, 0}, Case{300, 1000000, 20011}}) {
    const int count = c.count;
    log_.clear();
    std::vector<std::shared_ptr<IntBox>> boxes;
    std::vector<IntTrace> traces;
    Log expected;
    for (int i = 0; i < count; ++i) {
      boxes.push_back(c.firstId ? store_.AllocObject<IntBox>(c.firstId + i * c.step) : Box());
      traces.push_back(Trace(*boxes.back(), kBuffered, std::to_string(i)));
      expected.push_back(std::to_string(i) + "=" + std::to_string(i));
    }
    // Changed in a scrambled order: 7 is prime to both counts.
    for (int i = 0; i < count; ++i) {
      const int which = (i * 7) % count;
      boxes[which]->Set(which);
    }
    buffered_->Flush();
    EXPECT_EQ(log_, expected) << count << " boxes";
  }
}

TEST_F(BoxedTraceTest, ABoxDestroyedAfterTracingWasDisabledIsNotFlushed) {
  auto box = Box();
  auto a = Trace(*box, kBuffered, "A");
  box->Set(1);
  store_.DisableAndClearTraces();
  // The tracer no longer hears of destructions: its pending id is stale.
  box.reset();
  buffered_->Flush();
  EXPECT_TRUE(log_.empty());
}

TEST_F(BoxedTraceTest, ChangesMadeByCallbacksAreFlushedInTheSameFlush) {
  auto first = Box();
  auto second = Box();
  auto a = store_.TraceObject("test", *first, kBuffered)->OnChanged([&](const int& v) {
    second->Set(v * 10);
  });
  auto b = Trace(*second, kBuffered, "B");
  first->Set(3);
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"B=30"}));
}

TEST_F(BoxedTraceTest, ThrowingBufferedCallbackKeepsTheChangePending) {
  auto box = Box();
  bool refuse = true;
  auto a = store_.TraceObject("test", *box, kBuffered)->OnChanged([&](const int& v) {
    if (refuse) throw std::runtime_error("refused");
    log_.push_back("A=" + std::to_string(v));
  });
  box->Set(5);
  EXPECT_THROW(buffered_->Flush(), std::runtime_error);
  refuse = false;
  box->Set(6);
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A=6"}));
}

TEST_F(BoxedTraceTest, ChangesLeftUnfiredByAThrowingCallbackComeWithTheNextFlush) {
  auto first = Box();
  auto second = Box();
  auto third = Box();
  bool refuse = true;
  auto a = store_.TraceObject("test", *first, kBuffered)->OnChanged([&](const int& v) {
    if (refuse) throw std::runtime_error("refused");
    log_.push_back("A=" + std::to_string(v));
  });
  auto b = Trace(*second, kBuffered, "B");
  auto c = Trace(*third, kBuffered, "C");
  first->Set(1);
  second->Set(2);
  third.reset();
  EXPECT_THROW(buffered_->Flush(), std::runtime_error);
  refuse = false;
  buffered_->Flush();
  std::sort(log_.begin(), log_.end());
  EXPECT_EQ(log_, (Log{"A=1", "B=2", "C~"}));
}

TEST_F(BoxedTraceTest, ClearingTheTracesFromACallbackLetsTheFiringListFinish) {
  auto box = Box();
  auto a = store_.TraceObject("test", *box, kBuffered)->OnChanged([&](const int& v) {
    log_.push_back("A=" + std::to_string(v));
    buffered_->ClearTraces();
  });
  auto b = Trace(*box, kBuffered, "B");
  box->Set(1);
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A=1", "B=1"}));
  EXPECT_FALSE(buffered_->HasTraces(box->GetObjectId()));
}

// The boxes after the one whose callback acts, in the same pass, fire as
// the tracer's lists stand after the callback.
TEST_F(BoxedTraceTest, ACallbacksChangeToTheListsHoldsForTheRestOfItsPass) {
  struct Case {
    const char* name;
    std::function<void(TracerBuffered&, IntTrace&)> act;
    Log expected;
  };
  const Case cases[] = {
      {"clears the lists",
       [](TracerBuffered& tracer, IntTrace&) { tracer.ClearTraces(); },
       {"A=1"}},
      {"releases the last trace", [](TracerBuffered&, IntTrace& c) { c.reset(); }, {"A=1", "B=2"}},
      {"does nothing", [](TracerBuffered&, IntTrace&) {}, {"A=1", "B=2", "C=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    std::vector<std::shared_ptr<IntBox>> boxes = {Box(), Box(), Box()};
    IntTrace third = Trace(*boxes[2], kBuffered, "C");
    IntTrace second = Trace(*boxes[1], kBuffered, "B");
    IntTrace first = store_.TraceObject("test", *boxes[0], kBuffered)->OnChanged([&](const int& v) {
      log_.push_back("A=" + std::to_string(v));
      c.act(*buffered_, third);
    });
    for (int i = 0; i < 3; ++i) boxes[i]->Set(i + 1);
    buffered_->Flush();
    EXPECT_EQ(log_, c.expected);
  }
}

TEST_F(BoxedTraceTest, ListsOfExpiredTracesGoAndClearTracesForgetsAll) {
  auto box = Box();
  auto a = Trace(*box, kBuffered, "A");
  EXPECT_TRUE(buffered_->HasTraces(box->GetObjectId()));
  a.reset();
  box->Set(1);
  buffered_->Flush();
  EXPECT_FALSE(buffered_->HasTraces(box->GetObjectId()));

  auto b = Trace(*box, kBuffered, "B");
  buffered_->ClearTraces();
  box->Set(2);
  buffered_->Flush();
  EXPECT_TRUE(log_.empty());
}

TEST_F(BoxedTraceTest, PushClearsThePendingChangeAndSaveWritesTheBoxValue) {
  auto box = Box();
  auto a = Trace(*box, kBuffered, "A");
  auto& saver = dynamic_cast<TraceBuffered&>(*a);
  Protocol::Value cell;
  EXPECT_FALSE(saver.SaveObjectState(Replication, &cell));
  box->Set(7);
  EXPECT_TRUE(saver.SaveObjectState(Replication, &cell));
  Protocol::Value expected;
  box->SaveValue(Replication, &expected);
  EXPECT_EQ(cell.SerializeAsString(), expected.SerializeAsString());
  a->PushObjectState();
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A=7"}));
}

// What a flush reports depends on what happened to the box's buffered
// traces between the change and the flush, and in what order, also when the
// box has immediate traces whose callbacks act on the buffered ones during
// the change itself.
TEST_F(BoxedTraceTest, PendingStateFollowsWhatHappensBetweenAChangeAndItsFlush) {
  struct Scene {
    std::shared_ptr<IntBox> box;
    std::map<std::string, IntTrace> traces;
  };
  struct Case {
    const char* name;
    // With an immediate trace "S" made first, whose callback runs `during`.
    bool immediateFirst;
    std::function<void(Scene&)> before;
    std::function<void(Scene&)> during;
    std::function<void(Scene&)> after;
    Log expected;
  };
  using Step = std::function<void(Scene&)>;
  const Step none = [](Scene&) {};
  const auto make = [this](const std::string& tag) {
    return Step([this, tag](Scene& s) { s.traces[tag] = Trace(*s.box, kBuffered, tag); });
  };
  const auto drop = [](const std::string& tag) {
    return Step([tag](Scene& s) { s.traces.erase(tag); });
  };
  const auto push = [](const std::string& tag) {
    return Step([tag](Scene& s) { s.traces[tag]->PushObjectState(); });
  };
  const auto set = [](int value) { return Step([value](Scene& s) { s.box->Set(value); }); };
  const auto then = [](Step first, Step second) {
    return Step([first, second](Scene& s) {
      first(s);
      second(s);
    });
  };
  const std::vector<Case> cases = {
      {"made after the change", false, none, none, make("B"), {"A=1"}},
      {"made after, changed again", false, none, none, then(make("B"), set(2)), {"A=2", "B=2"}},
      {"destroyed", false, none, none, drop("A"), {}},
      {"destroyed and made again", false, none, none, then(drop("A"), make("A")), {}},
      {"made again, changed again",
       false,
       none,
       none,
       then(then(drop("A"), make("A")), set(3)),
       {"A=3"}},
      {"pushed", false, none, none, push("A"), {"A=1"}},
      {"pushed, changed again", false, none, none, then(push("A"), set(4)), {"A=1", "A=4"}},
      // Immediate traces are walked in order with the buffered ones: what
      // the callback does before the walk reaches a trace, the change
      // follows; what it does after, follows the change.
      {"pushed before its note", true, none, push("A"), none, {"A=1", "A=1"}},
      {"pushed after its note", false, none, push("A"), none, {"A=1"}},
      {"made during the change", true, none, make("B"), none, {"A=1"}},
      {"made before the change", false, make("B"), none, none, {"A=1", "B=1"}},
  };
  for (const Case& c : cases) {
    log_.clear();
    Scene scene;
    scene.box = Box();
    IntTrace immediate;
    bool once = true;
    const auto during = [&] {
      if (!once) return;
      once = false;
      c.during(scene);
    };
    if (c.immediateFirst) {
      immediate =
          store_.TraceObject("test", *scene.box, kSync)->OnChanged([&](const int&) { during(); });
    }
    scene.traces["A"] = Trace(*scene.box, kBuffered, "A");
    if (!c.immediateFirst) {
      immediate =
          store_.TraceObject("test", *scene.box, kSync)->OnChanged([&](const int&) { during(); });
    }
    c.before(scene);
    scene.box->Set(1);
    c.after(scene);
    buffered_->Flush();
    buffered_->Flush();
    EXPECT_EQ(log_, c.expected) << c.name;
  }
}

// A box with only buffered traces is not walked on a change: each trace
// learns of it at the flush, in the order the traces were made.
TEST_F(BoxedTraceTest, CallbacksDuringAFlushActOnTheTracesOfTheirOwnBox) {
  struct Case {
    const char* name;
    // Run by A's callback on its first call.
    std::function<void(std::shared_ptr<IntBox>&, std::map<std::string, IntTrace>&)> act;
    Log expected;
  };
  const std::vector<Case> cases = {
      // A's own change is not reported to A again; B, later in the list,
      // reports the new value once.
      {"changes the box",
       [](std::shared_ptr<IntBox>& box, std::map<std::string, IntTrace>&) { box->Set(2); },
       {"A=1", "B=2"}},
      {"makes a trace",
       [this](std::shared_ptr<IntBox>& box, std::map<std::string, IntTrace>& traces) {
         traces["C"] = Trace(*box, kBuffered, "C");
       },
       {"A=1", "B=1"}},
      {"makes a trace, changes the box",
       [this](std::shared_ptr<IntBox>& box, std::map<std::string, IntTrace>& traces) {
         traces["C"] = Trace(*box, kBuffered, "C");
         box->Set(2);
       },
       {"A=1", "B=2", "C=2"}},
      {"destroys the next trace",
       [](std::shared_ptr<IntBox>&, std::map<std::string, IntTrace>& traces) { traces.erase("B"); },
       {"A=1"}},
      {"pushes the next trace",
       [](std::shared_ptr<IntBox>&, std::map<std::string, IntTrace>& traces) {
         traces["B"]->PushObjectState();
       },
       {"A=1", "B=1"}},
      {"destroys the box",
       [](std::shared_ptr<IntBox>& box, std::map<std::string, IntTrace>&) { box.reset(); },
       {"A=1", "A~", "B~"}},
      {"throws",
       [](std::shared_ptr<IntBox>&, std::map<std::string, IntTrace>&) {
         throw std::runtime_error("refused");
       },
       {"A=1", "B=1"}},
  };
  for (const Case& c : cases) {
    log_.clear();
    auto box = Box();
    std::map<std::string, IntTrace> traces;
    bool first = true;
    traces["A"] = Trace(*box, kBuffered, "A");
    traces["A"]->OnChanged([&](const int& v) {
      if (!first) {
        log_.push_back("A=" + std::to_string(v));
        return;
      }
      first = false;
      // Logged first unless it throws: then A reports at the next flush.
      if (std::string(c.name) != "throws") log_.push_back("A=" + std::to_string(v));
      c.act(box, traces);
    });
    traces["B"] = Trace(*box, kBuffered, "B");
    box->Set(1);
    if (std::string(c.name) == "throws") {
      EXPECT_THROW(buffered_->Flush(), std::runtime_error);
    }
    buffered_->Flush();
    buffered_->Flush();
    EXPECT_EQ(log_, c.expected) << c.name;
  }
}

// A stopped tracer collects no ids, yet its traces still take note: the
// change shows in what they would save and goes out with the next change
// heard.
TEST_F(BoxedTraceTest, ChangesWhileStoppedStayPendingUntilTheNextHeardOne) {
  auto box = Box();
  auto a = Trace(*box, kBuffered, "A");
  auto& saver = dynamic_cast<TraceBuffered&>(*a);
  Protocol::Value cell;
  buffered_->Stop();
  box->Set(1);
  buffered_->Start();
  buffered_->Flush();
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(saver.SaveObjectState(Replication, &cell));
  // Tracing by another tracer, or clearing this one's lists, changes
  // nothing for the trace's own pending state.
  auto sync = Trace(*box, kSync, "S");
  buffered_->ClearTraces();
  box->Set(2);
  EXPECT_TRUE(saver.SaveObjectState(Replication, &cell));
  a->PushObjectState();
  EXPECT_FALSE(saver.SaveObjectState(Replication, &cell));
  EXPECT_EQ(log_, (Log{"S=2", "A=2"}));
}

}  // namespace
}  // namespace veldrin::dm
