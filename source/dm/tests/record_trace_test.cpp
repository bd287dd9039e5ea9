/*
 * Follows a change from a field of a record to the traces on that record, with an immediate tracer
 * and a buffered one on the same store. The tests append short tags to a shared log from the
 * callbacks and compare the whole log, so both the number of calls and their order count.
 * Immediate traces call back during the change; buffered ones wait for Flush, which joins several
 * changes into one call. Further tests cover destruction, a callback that throws, nested records
 * and the memory report.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dm/boxed.h"
#include "dm/boxed_trace_kind.h"
#include "dm/record.h"
#include "dm/record_trace_kind.h"
#include "dm/set.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {
namespace {

using Log = std::vector<std::string>;

// The category passed to TraceChanges picks the tracer that was added to the store under the same
// number.
constexpr int kSync = 1;
constexpr int kBuffered = 2;

// A record of a number, a set of texts and, optionally, an inner record.
class Pair : public Record {
 public:
  int GetRecordFieldCount() const override { return 2; }
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("number", number, fieldCount);
    AddRecordField("texts", texts, fieldCount);
  }
  Boxed<int, 5> number;
  Set<std::string> texts;
};

class Nest : public Record {
 public:
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("inner", inner, fieldCount);
    // The inner record is constructed only after AddRecordField has given it an id and a store,
    // which its own fields need for theirs.
    inner.ConstructObject();
  }
  Pair inner;
};

class RecordTraceTest : public ::testing::Test {
 protected:
  RecordTraceTest() {
    store_.RegisterAllocator(3, [] { return std::make_shared<Pair>(); });
    store_.AddTracer(std::make_shared<TracerSync>("sync"), kSync);
    store_.AddTracer(buffered_, kBuffered);
  }
  std::shared_ptr<Pair> MakePair() { return std::static_pointer_cast<Pair>(store_.AllocObject(3)); }
  // "<tag>*" for a modified call, "<tag>~" for the destroyed call.
  std::shared_ptr<RecordTrace<Record>> Trace(Record& record, int category, const std::string& tag) {
    // The tag is captured by value, so the callbacks can outlive the argument. They also keep a
    // pointer to the fixture for its log.
    return record.TraceChanges("test", category)
        ->OnModified([this, tag] { log_.push_back(tag + "*"); })
        ->OnDestroyed([this, tag] { log_.push_back(tag + "~"); });
  }

  Store store_{1, "game"};
  // Declared after store_, since its construction needs the store.
  std::shared_ptr<TracerBuffered> buffered_ = std::make_shared<TracerBuffered>("buf", store_);
  Log log_;
};

TEST_F(RecordTraceTest, AFieldChangeReachesTheFieldsTracesThenTheRecords) {
  auto pair = MakePair();
  const std::string field = std::to_string(pair->number.GetObjectId());
  const std::string record = std::to_string(pair->GetObjectId());
  // A change before the record is traced belongs to the field alone.
  pair->number = 1;
  auto storeTrace = store_.TraceStore()->OnModified(
      [this](ObjectId id) { log_.push_back("store " + std::to_string(id)); });
  auto fieldTrace = pair->number.TraceChanges("test", kSync)->OnChanged([this](const int& v) {
    log_.push_back("field " + std::to_string(v));
  });
  auto a = Trace(*pair, kSync, "A");
  const int32_t stamp = pair->GetLastModified();
  pair->number = 2;
  pair->texts.Insert("x");
  pair->texts.Remove("x");
  // For one change the store hears of the field, then the field's traces run, then the store hears
  // of the record, and the record's trace comes last. The earlier assignment of 1 is absent
  // because no trace existed yet.
  EXPECT_EQ(log_,
            (Log{"store " + field, "field 2", "store " + record, "A*",
                 "store " + std::to_string(pair->texts.GetObjectId()), "store " + record, "A*",
                 "store " + std::to_string(pair->texts.GetObjectId()), "store " + record, "A*"}));
  // Field changes are announced for the record without moving the record's own stamp.
  EXPECT_EQ(pair->GetLastModified(), stamp);
  log_.clear();
  // A push runs the modified callback at once, without a change; the reset then adds the destroyed
  // call.
  a->PushObjectState();
  pair.reset();
  EXPECT_EQ(log_, (Log{"A*", "A~"}));
}

// An immediate record trace that watches only for the destruction hears no
// change, and hears changes once it is given a modified callback.
TEST_F(RecordTraceTest, AnImmediateTraceHearsChangesOnlyWhileItHasAModifiedCallback) {
  auto pair = MakePair();
  auto watch = pair->TraceChanges("test", kSync)->OnDestroyed([this] { log_.push_back("W~"); });
  auto a = Trace(*pair, kSync, "A");
  pair->number = 1;
  watch->OnModified([this] { log_.push_back("W*"); });
  pair->texts.Insert("x");
  a->OnModified(nullptr);
  pair->number = 2;
  pair.reset();
  // The first change reaches only A, the second W and then A in the order they were made, and the
  // third only W, as A's callback was cleared. Both still hear of the destruction.
  EXPECT_EQ(log_, (Log{"A*", "W*", "A*", "W*", "W~", "A~"}));
}

TEST_F(RecordTraceTest, BufferedTraceCallsOncePerFlushAndNotForItsOwnChanges) {
  auto pair = MakePair();
  auto a = Trace(*pair, kBuffered, "A");
  buffered_->Flush();
  EXPECT_TRUE(log_.empty());
  // Three changes before the flush are owed as one call, and the second flush finds nothing left
  // to report.
  pair->number = 1;
  pair->number = 2;
  pair->texts.Insert("x");
  buffered_->Flush();
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A*"}));
  // A callback that changes a field of the record is not told of it again.
  a->OnModified([&] {
    log_.push_back("A*");
    // This change happens while the trace is being flushed. If it counted as owed, the second
    // flush below would call again and the log would have three entries.
    pair->number = 3;
  });
  pair->number = 4;
  buffered_->Flush();
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A*", "A*"}));
}

TEST_F(RecordTraceTest, BufferedPushCallsAtOnceAndLeavesTheOwedCall) {
  auto pair = MakePair();
  auto a = Trace(*pair, kBuffered, "A");
  pair->number = 1;
  // A push does not settle what is owed for the change above, so the flush after it makes a second
  // call.
  a->PushObjectState();
  EXPECT_EQ(log_, (Log{"A*"}));
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A*", "A*"}));
  Protocol::Value cell;
  pair->number = 2;
  // The buffered record trace has no state of its own to save: it returns false and leaves the
  // cell empty.
  EXPECT_FALSE(dynamic_cast<TraceBuffered&>(*a).SaveObjectState(Replication, &cell));
  EXPECT_EQ(cell.ByteSizeLong(), 0u);
}

// A buffered record trace owes a call for the field changes after it was
// made, whether the record's traces are walked (an immediate one among
// them, here first) or not.
TEST_F(RecordTraceTest, ABufferedTraceOwesOnlyForChangesAfterItWasMade) {
  for (bool withImmediate : {false, true}) {
    log_.clear();
    auto pair = MakePair();
    std::shared_ptr<RecordTrace<Record>> immediate;
    std::shared_ptr<RecordTrace<Record>> late;
    if (withImmediate) {
      immediate = pair->TraceChanges("test", kSync)->OnModified([&] {
        // Makes the late trace while the record's traces are being walked for the first change.
        // The null test keeps the second change from replacing it.
        if (!late) late = Trace(*pair, kBuffered, "L");
      });
    }
    auto a = Trace(*pair, kBuffered, "A");
    pair->number = 1;
    auto b = Trace(*pair, kBuffered, "B");
    if (!withImmediate) late = Trace(*pair, kBuffered, "L");
    buffered_->Flush();
    // B and L were made after the change or during it, so only A is owed a call.
    EXPECT_EQ(log_, (Log{"A*"})) << "with immediate " << withImmediate;
    pair->texts.Insert("x");
    b.reset();
    buffered_->Flush();
    // The second change is owed to A and L, which adds A* and L*. B was released before the flush
    // and is not called.
    EXPECT_EQ(log_, (Log{"A*", "A*", "L*"})) << "with immediate " << withImmediate;
  }
}

TEST_F(RecordTraceTest, ADestroyedRecordIsReportedAtOnceOrAtTheFlushWithoutTheOwedCall) {
  auto pair = MakePair();
  auto now = Trace(*pair, kSync, "S");
  auto later = Trace(*pair, kBuffered, "B");
  pair->number = 1;
  // Drops the immediate S* of the change above, so the log shows only what the destruction causes.
  log_.clear();
  pair.reset();
  EXPECT_EQ(log_, (Log{"S~"}));
  buffered_->Flush();
  // The change of number was still owed to B when the record died. The flush reports the
  // destruction alone, without a B* before it.
  EXPECT_EQ(log_, (Log{"S~", "B~"}));
}

TEST_F(RecordTraceTest, AThrowingCallbackLeavesTheCallOwed) {
  auto pair = MakePair();
  bool refuse = true;
  auto a = pair->TraceChanges("test", kBuffered)->OnModified([&] {
    if (refuse) throw std::runtime_error("refused");
    log_.push_back("A*");
  });
  pair->number = 1;
  // The exception passes out of Flush, and the call stays owed, so the next flush delivers it.
  EXPECT_THROW(buffered_->Flush(), std::runtime_error);
  refuse = false;
  buffered_->Flush();
  EXPECT_EQ(log_, (Log{"A*"}));
}

TEST_F(RecordTraceTest, OnlyTheRecordThatHoldsTheFieldIsTold) {
  Nest nest;
  nest.SetObjectMetadata(store_.GetNextObjectId(), store_);
  nest.ConstructObject();
  store_.RegisterObject(nest);
  auto outer = Trace(nest, kSync, "outer");
  auto inner = Trace(nest.inner, kSync, "inner");
  nest.inner.number = 1;
  // The changed number is a field of the inner record, so the news stops there and does not climb
  // to the outer one.
  EXPECT_EQ(log_, (Log{"inner*"}));
}

TEST_F(RecordTraceTest, LinksOutliveTheTracesAndTracingAgainKeepsThem) {
  auto pair = MakePair();
  auto a = Trace(*pair, kSync, "A");
  auto b = Trace(*pair, kBuffered, "B");
  a.reset();
  b.reset();
  std::vector<ObjectId> heard;
  auto storeTrace = store_.TraceStore()->OnModified([&](ObjectId id) { heard.push_back(id); });
  pair->number = 1;
  // No record trace is left, yet the store still hears of the record after the field, so the link
  // from field to record has stayed.
  EXPECT_EQ(heard, (std::vector<ObjectId>{pair->number.GetObjectId(), pair->GetObjectId()}));
  auto c = Trace(*pair, kSync, "C");
  auto d = Trace(*pair, kSync, "D");
  pair->texts.Insert("x");
  // One call per trace shows that tracing again did not link the fields a second time.
  EXPECT_EQ(log_, (Log{"C*", "D*"}));
}

TEST_F(RecordTraceTest, MemoryReportHasOneEntryPerTraceKindAndTheRecord) {
  auto pair = MakePair();
  auto now = Trace(*pair, kSync, "S");
  auto later = Trace(*pair, kBuffered, "B");
  MemoryProfile profile;
  store_.ReportMemoryProfile(profile);
  EXPECT_EQ(profile["record_trace_sync"].size(), 1u);
  EXPECT_EQ(profile["record_trace_buffered"].size(), 1u);
  ASSERT_EQ(profile["Record"].count(pair.get()), 1u);
  // A lower bound: the record itself plus the entries for its two fields. Spare capacity in the
  // field list may make it larger.
  EXPECT_GE(profile["Record"][pair.get()], sizeof(Record) + 2 * sizeof(Record::Field));
}

}  // namespace
}  // namespace veldrin::dm
