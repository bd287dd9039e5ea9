/*
 * Drives one store holding a synchronous and a buffered tracer, and checks how traces are made,
 * kept, called and let go. A trace belongs to whoever asked for it, so tests that expect a
 * callback keep the returned pointer, while others drop it at once to leave dead entries behind.
 * Callbacks append to a shared log whose order is then compared. Traces on the synchronous tracer
 * report during the change itself; those on the buffered one report at Flush. The last tests turn
 * tracing off and check what still works afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "dm/boxed.h"
#include "dm/boxed_trace_kind.h"
#include "dm/set.h"
#include "dm/set_trace_kind.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tests/test_support.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"

namespace veldrin::dm {
namespace {

using IntBox = Boxed<int, 5>;
using Numbers = Set<int>;
using Log = std::vector<std::string>;

// The categories the tracers are added under. A trace request names either one of these numbers or
// the tracer itself.
constexpr int kSync = 1;
constexpr int kBuffered = 2;

class TraceFactoryTest : public ::testing::Test {
 protected:
  TraceFactoryTest() {
    store_.AddTracer(sync_, kSync);
    store_.AddTracer(buffered_, kBuffered);
    // The box and the set are plain members, not objects the store allocated, so each is given its
    // id and store by hand before it is registered.
    box_.SetObjectMetadata(store_.GetNextObjectId(), store_);
    store_.RegisterObject(box_);
    set_.SetObjectMetadata(store_.GetNextObjectId(), store_);
    store_.RegisterObject(set_);
  }

  // Declared first because buffered_ is built from it, and destroyed last, after the tracers and
  // objects that refer to it.
  Store store_{1, "game"};
  std::shared_ptr<TracerSync> sync_ = std::make_shared<TracerSync>("sync");
  std::shared_ptr<TracerBuffered> buffered_ = std::make_shared<TracerBuffered>("buf", store_);
  IntBox box_;
  Numbers set_;
  Log log_;
};

TEST_F(TraceFactoryTest, TracesOfOneObjectHearChangesInTheOrderTheyWereMade) {
  std::vector<std::shared_ptr<SetTrace<Numbers>>> traces;
  for (const char* tag : {"A", "B", "C"}) {
    // The callback outlives the loop step, so it copies the tag pointer; the text behind it is a
    // literal and stays valid. Pushing the trace into the vector keeps it alive until the insert.
    traces.push_back(set_.TraceChanges("test", kSync)->OnAdded([this, tag](const int& v) {
      log_.push_back(tag + std::to_string(v));
    }));
  }
  set_.Insert(1);
  EXPECT_EQ(log_, (Log{"A1", "B1", "C1"}));
}

// A script that traces a quiet object again and again lets each trace go;
// the object's list must not keep a dead entry for each of them.
TEST_F(TraceFactoryTest, RetracingAQuietObjectKeepsItsListSmall) {
  // Adds up the bytes of all owners reported under the trace lists' heading, so the bound below
  // holds for the store's lists together.
  auto listBytes = [this] {
    MemoryProfile profile;
    store_.ReportMemoryProfile(profile);
    uint64_t bytes = 0;
    for (const auto& [owner, size] : profile["store_trace_lists"]) bytes += size;
    return bytes;
  };
  auto kept = store_.TraceObject("kept", box_, kSync);
  kept->OnChanged([this](const int& v) { log_.push_back("kept=" + std::to_string(v)); });
  for (int category : {kSync, kBuffered}) {
    // Each returned trace is dropped within its own statement, which makes 20000 dead traces over
    // the two categories.
    for (int i = 0; i < 10000; ++i) store_.TraceObject("again", box_, category);
  }
  // Room for 64 entries is far below the 20000 traces made, so the bound fails if dead entries
  // pile up, yet leaves the list some slack to grow in.
  EXPECT_LE(listBytes(), 64u * sizeof(std::weak_ptr<Trace>));
  // Pruning keeps the live trace, and a trace held while others die.
  auto later = store_.TraceObject("later", box_, kSync);
  later->OnChanged([this](const int& v) { log_.push_back("later=" + std::to_string(v)); });
  for (int i = 0; i < 100; ++i) store_.TraceObject("again", box_, kSync);
  box_.Set(3);
  EXPECT_EQ(log_, (Log{"kept=3", "later=3"}));
}

// A trace made by a callback while the store walks the object's list
// leaves the walk whole.
TEST_F(TraceFactoryTest, TracesMadeDuringANoticeDoNotDisturbIt) {
  std::vector<std::shared_ptr<BoxedTrace<IntBox>>> traces;
  for (int i = 0; i < 8; ++i) {
    traces.push_back(store_.TraceObject("first", box_, kSync));
    traces.back()->OnChanged([this, i](const int&) {
      log_.push_back(std::to_string(i));
      // One change makes 8 times 40, or 320, traces while the list is being walked, enough to make
      // it grow or be pruned under the walk.
      for (int k = 0; k < 40; ++k) store_.TraceObject("during", box_, kSync);
    });
  }
  // Dead entries among the live ones.
  for (int i = 0; i < 40; ++i) store_.TraceObject("dead", box_, kSync);
  box_.Set(1);
  EXPECT_EQ(log_, (Log{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

TEST_F(TraceFactoryTest, ABufferedTraceIsOwnedByItsCallerAlone) {
  auto trace = store_.TraceObject("test", set_, *buffered_);
  // A count of one shows that the tracer and the store hold no owning reference, so resetting the
  // pointer below destroys the trace.
  EXPECT_EQ(trace.use_count(), 1);
  EXPECT_EQ(trace->shared_from_this(), trace);
  EXPECT_TRUE(buffered_->HasTraces(set_.GetObjectId()));
  std::weak_ptr<SetTrace<Numbers>> watch = trace;
  trace.reset();
  EXPECT_TRUE(watch.expired());
  // The change comes after the trace has died. Once it is flushed, the tracer no longer counts the
  // set as traced.
  set_.Insert(1);
  buffered_->Flush();
  EXPECT_FALSE(buffered_->HasTraces(set_.GetObjectId()));
}

TEST_F(TraceFactoryTest, DisablingTracingLetsGoOfEveryListenerForGood) {
  auto boxTrace = box_.TraceChanges("test", kSync)->OnChanged([this](const int& v) {
    log_.push_back("box " + std::to_string(v));
  });
  auto setTrace = set_.TraceChanges("test", kBuffered)->OnAdded([this](const int& v) {
    log_.push_back("set " + std::to_string(v));
  });
  auto storeTrace = store_.TraceStore()->OnModified(
      [this](ObjectId id) { log_.push_back("store " + std::to_string(id)); });
  std::weak_ptr<TracerSync> syncWatch = sync_;
  // Gives up the fixture's own reference, so the watch expires only if the store releases its one
  // too. The buffered tracer is kept because it is flushed below.
  sync_.reset();

  store_.DisableAndClearTraces();
  EXPECT_TRUE(syncWatch.expired());
  const int32_t stamp = box_.GetLastModified();
  box_.Set(3);
  set_.Insert(4);
  buffered_->Flush();
  EXPECT_TRUE(log_.empty());
  // A change still moves the object's stamp when nobody is listening.
  EXPECT_GT(box_.GetLastModified(), stamp);
  EXPECT_THROW(store_.GetTracer(kSync), std::logic_error);
}

TEST_F(TraceFactoryTest, ADisabledStoreRefusesTracesTracersAndStoreTraces) {
  store_.DisableAndClearTraces();
  // A handler that returns, as with a debugger attached: the work goes on.
  veldrin::testing::FailedChecks failures;
  TracerSync sync("sync");
  auto boxTrace = store_.TraceObject("test", box_, sync);
  auto setTrace = store_.TraceObject("test", set_, sync);
  // Here the check fails and returns as before, but the lookup by category then throws, since the
  // store has let its tracers go. The calls above pass a tracer and need no lookup.
  EXPECT_THROW(box_.TraceChanges("test", kSync), std::logic_error);
  store_.AddTracer(std::make_shared<TracerSync>("late"), 7);
  auto storeTrace = store_.TraceStore();
  // One text per call, in call order: box, set, box by category, added tracer, store trace. The
  // box and the set fail at different places, hence 913, 914 and 913 again.
  ASSERT_EQ(failures.texts.size(), 5u);
  EXPECT_EQ(failures.texts[0], "Assertion Failed: !_tracingDisabled(source/dm/store:913)");
  EXPECT_EQ(failures.texts[1], "Assertion Failed: !_tracingDisabled(source/dm/store:914)");
  EXPECT_EQ(failures.texts[2], "Assertion Failed: !_tracingDisabled(source/dm/store:913)");
  for (size_t i = 3; i < failures.texts.size(); ++i) {
    EXPECT_EQ(failures.texts[i].rfind("Assertion Failed: !_tracingDisabled(source/dm/store:", 0),
              0u);
  }
  // Made and registered all the same.
  setTrace->OnAdded([this](const int& v) { log_.push_back("set " + std::to_string(v)); });
  set_.Insert(5);
  EXPECT_EQ(log_, (Log{"set 5"}));
}

TEST_F(TraceFactoryTest, AnyObjectMakesTheTraceOfItsOwnKind) {
  // The requests go through the base class, so the casts below succeed only if each object picks
  // the trace type for itself.
  Object& box = box_;
  Object& set = set_;
  auto byTracer = std::dynamic_pointer_cast<BoxedTraceBuffered<IntBox>>(
      box.TraceObjectChanges("test", *buffered_));
  auto byCategory =
      std::dynamic_pointer_cast<SetTraceSync<Numbers>>(set.TraceObjectChanges("test", kSync));
  ASSERT_TRUE(byTracer);
  ASSERT_TRUE(byCategory);
  byTracer->OnChanged([this](const int& v) { log_.push_back("box " + std::to_string(v)); });
  byCategory->OnAdded([this](const int& v) { log_.push_back("set " + std::to_string(v)); });
  box_.Set(1);
  set_.Insert(2);
  buffered_->Flush();
  // The box changed first but is logged last, because its trace waits for the flush while the
  // set's trace reports at once.
  EXPECT_EQ(log_, (Log{"set 2", "box 1"}));
}

}  // namespace
}  // namespace veldrin::dm
