/*
 * Checks what a streamer sends to a client as the objects of its store come, change and go. The
 * pattern is mostly the same: make objects, attach a streamer, flush once to reach a known state,
 * run a script, flush again and compare the delivered messages with text lines. Within a flush the
 * allocations come first, then the counts, the object states by ascending id and last the
 * removals. Tables of cases cover lifetimes, ids, joining a filled store and sets, and one test
 * compares the exact bytes. The last tests act from inside a save, while the update is being sent.
 */
#include "dm/streamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "dm/boxed.h"
#include "dm/boxed_trace.h"
#include "dm/boxed_trace_kind.h"
#include "dm/map.h"
#include "dm/map_impl.h"
#include "dm/sending_hold.h"
#include "dm/set.h"
#include "dm/store.h"
#include "dm/tests/test_support.h"
#include "dm/tests/wire.h"
#include "dm/tracer.h"
#include "dm/unwritable_value.h"
#include "protocols/send_queue.h"
#include "protocols/tesseract.pb.h"
#include "protocols/tests/loopback.h"
#include "protocols/updates.h"

namespace veldrin::dm {
namespace {

using testing::Describe;
using testing::Probe;
using testing::Wire;
using veldrin::testing::FailedCheck;
using veldrin::testing::FailedChecks;
using Box = Boxed<int, 5>;
using Lines = std::vector<std::string>;

// The category asked for by each streamer here. It is a starting point and not a fixed value: a
// second streamer on the same store gets 1001 while 1000 is taken.
constexpr int kCategory = 1000;

// A probe whose saver can be told to misbehave once.
class Saver : public Probe {
 public:
  void SaveValue(SerializationType, Protocol::Value*) const override {
    if (!misbehave) return;
    std::function<void()> once;
    // Swapping first empties the hook before it runs, so it fires once even if it throws. The
    // local also keeps the callable alive when the hook destroys this very object, and nothing
    // touches the members after the call.
    once.swap(misbehave);
    once();
  }
  // Mutable because SaveValue is const and still has to clear it.
  mutable std::function<void()> misbehave;
};

class StreamerTest : public ::testing::Test {
 protected:
  StreamerTest() {
    store_.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
    store_.RegisterAllocator(Probe::kType, [] { return std::make_shared<Probe>(); });
  }
  std::shared_ptr<Box> NewBox() { return store_.AllocObject<Box>(); }
  // Returns one line per message: "alloc id:type ...", "info updates removes", "state id" and
  // "remove id ...". Type 5 is the box, 3001 the probe and 1 the set of ints.
  Lines Flush(Streamer& streamer) {
    streamer.Flush();
    return Describe(wire_.Deliver());
  }
  // A unique_ptr lets a test end the streamer at a moment of its choosing, before the store and
  // the wire go.
  std::unique_ptr<Streamer> NewStreamer() {
    return std::make_unique<Streamer>(store_, kCategory, wire_.GetSendQueue());
  }

  Store store_{1, "game"};
  Wire wire_;
};

TEST_F(StreamerTest, AFlushWithNothingRecordedSendsOnlyTheCounts) {
  auto streamer = NewStreamer();
  // The counts go out even when both are zero, so "info 0 0" is the mark of an idle flush
  // throughout these tests.
  EXPECT_EQ(Flush(*streamer), Lines({"info 0 0"}));
  EXPECT_EQ(Flush(*streamer), Lines({"info 0 0"}));
}

TEST_F(StreamerTest, ANewStreamerAnnouncesTheDynamicObjectsAndSendsEveryObjectWhole) {
  auto first = NewBox();
  auto second = store_.AllocObject<Probe>();
  Probe member;
  member.SetObjectMetadata(store_.GetNextObjectId(), store_);
  // The member gets id 3 but is missing from the allocation line, because the store did not
  // allocate it. Its state is sent like that of the others.
  store_.RegisterObject(member);
  auto streamer = NewStreamer();
  MemoryProfile report;
  streamer->ReportMemoryUsage(report);
  EXPECT_GT(report["Streamer"][streamer.get()], 0u);
  EXPECT_EQ(Flush(*streamer),
            Lines({"alloc 1:5 2:3001", "info 3 0", "state 1", "state 2", "state 3"}));
  EXPECT_EQ(Flush(*streamer), Lines({"info 0 0"}));
}

// A box that a callback of its own change notice destroys: the walk of its
// traces goes on, and the streamer, which has heard of its end, sends only
// that.
TEST_F(StreamerTest, ABoxDestroyedInsideItsOwnNoticeIsSentAsRemovedOnly) {
  // The traces below are made in category 0, and this tracer serves it.
  store_.AddTracer(std::make_shared<TracerSync>("sync"), 0);
  auto streamer = NewStreamer();
  std::shared_ptr<Box> box = NewBox();
  Flush(*streamer);
  Lines heard;
  const auto first = box->TraceChanges("test", 0);
  first->OnChanged([&](const int&) {
    heard.push_back("first changed");
    // Drops the last reference while Set is still running on the box. The second trace has not had
    // its turn yet, which is why it hears of the end before it hears of the change.
    box.reset();
  });
  const auto second = box->TraceChanges("test", 0);
  second->OnModified([&] { heard.push_back("second changed"); });
  second->OnDestroyed([&] { heard.push_back("second destroyed"); });
  box->Set(5);
  EXPECT_EQ(heard, Lines({"first changed", "second destroyed", "second changed"}));
  EXPECT_EQ(Flush(*streamer), Lines({"info 0 1", "remove 1"}));
  EXPECT_EQ(Flush(*streamer), Lines({"info 0 0"}));
}

// What one flush sends after a script of store operations between two
// flushes, starting from a known box 1 (dynamic), a known member 2 (not
// dynamic) and nothing queued.
struct Known {
  // The scripts work through these members: resetting `box` or `member` ends that object, and
  // `kept` holds what must still be alive at the flush. An object that a script makes and does not
  // keep is gone before the flush.
  Store& store;
  std::shared_ptr<Box> box;
  std::unique_ptr<Probe> member;
  std::vector<std::shared_ptr<Object>> kept;
};

struct LifetimeCase {
  const char* name;
  std::function<void(Known&)> script;
  Lines sent;
};

const LifetimeCase kLifetimeCases[] = {
    {"a change is sent whole, once however often it changes",
     [](Known& k) {
       k.box->Set(4);
       k.box->Set(5);
     },
     {"info 1 0", "state 1"}},
    {"allocated and destroyed in between: an empty allocation list and nothing else",
     [](Known& k) { k.store.AllocObject<Box>()->Set(3); },
     {"alloc", "info 0 0"}},
    {"a known object that dies unchanged is removed",
     [](Known& k) { k.box.reset(); },
     {"info 0 1", "remove 1"}},
    {"a known object changed and then destroyed is still removed",
     [](Known& k) {
       k.box->Set(9);
       k.box.reset();
     },
     {"info 0 1", "remove 1"}},
    {"a member object that dies is not recorded", [](Known& k) { k.member.reset(); }, {"info 0 0"}},
    {"a member registered in between is sent whole",
     [](Known& k) {
       // The assignment also destroys the old member 2, and nothing is sent for it. The new one
       // takes id 3 and appears as a state only.
       k.member = std::make_unique<Probe>();
       k.member->SetObjectMetadata(k.store.GetNextObjectId(), k.store);
       k.store.RegisterObject(*k.member);
     },
     {"info 1 0", "state 3"}},
    {"allocations ahead of states, removals last, ids ascending",
     [](Known& k) {
       auto a = k.store.AllocObject<Box>();
       auto b = k.store.AllocObject<Box>();
       b->Set(1);
       // The second box was changed last and is kept first, and still 3 precedes 4: the order on
       // the wire is that of the ids.
       k.kept = {b, a};
       k.box.reset();
     },
     {"alloc 3:5 4:5", "info 2 1", "state 3", "state 4", "remove 1"}},
};

TEST(StreamerFlush, SendsWhatHappenedSinceTheLastFlush) {
  for (const LifetimeCase& c : kLifetimeCases) {
    SCOPED_TRACE(c.name);
    Store store{1, "game"};
    store.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
    // Braced initialisers run from left to right, so the box takes id 1 before the member asks for
    // its own and gets 2. The ids in the table depend on that.
    Known known{store, store.AllocObject<Box>(), std::make_unique<Probe>(), {}};
    known.member->SetObjectMetadata(store.GetNextObjectId(), store);
    store.RegisterObject(*known.member);
    Wire wire;
    Streamer streamer(store, kCategory, wire.GetSendQueue());
    // The first flush carries the whole store. Delivering it here leaves the wire empty, so the
    // next comparison sees the script's effects alone.
    streamer.Flush();
    EXPECT_EQ(Describe(wire.Deliver()), Lines({"alloc 1:5", "info 2 0", "state 1", "state 2"}));
    c.script(known);
    streamer.Flush();
    EXPECT_EQ(Describe(wire.Deliver()), c.sent);
  }
}

// The boxes' values in the whole states of a flush, "id=value" in order.
Lines BoxValues(const std::vector<Wire::Update>& updates) {
  Lines values;
  for (const Wire::Update& update : updates) {
    if (update.type() != Wire::Update::UpdateObject) continue;
    const Protocol::Object& state =
        update.GetExtension(tesseract::protocol::UpdateObject::extension).object();
    values.push_back(std::to_string(state.object_id()) + "=" +
                     std::to_string(state.value().GetExtension(Protocol::integer)));
  }
  return values;
}

// Boxes made under ids of the script's choosing between two flushes of a
// streamer on an empty store; what stays alive is kept.
struct IdCase {
  const char* name;
  std::function<void(Store&, std::vector<std::shared_ptr<Box>>&)> script;
  Lines sent;
  Lines values;
};

// Uses the allocation by type and id, which returns a plain Object pointer, hence the cast. The
// caller has to keep the result, or the box dies at the end of the statement.
std::shared_ptr<Box> BoxAt(Store& store, ObjectId id, int value) {
  auto box = std::dynamic_pointer_cast<Box>(store.AllocObject(Box::GetObjectTypeStatic(), id));
  box->Set(value);
  return box;
}

const IdCase kIdCases[] = {
    {"an id destroyed and made again is sent once, as the new object",
     [](Store& store, auto& kept) {
       // The first box holds 1 and dies at once, the second holds 2. One allocation, one state and
       // the value 2 show that nothing of the first was sent.
       BoxAt(store, 7, 1).reset();
       kept.push_back(BoxAt(store, 7, 2));
     },
     {"alloc 7:5", "info 1 0", "state 7"},
     {"7=2"}},
    {"made again thousands of times: the last one counts",
     [](Store& store, auto& kept) {
       // Each box is dropped as soon as it is made, so id 9 is allocated and destroyed 3000 times
       // before the one that stays. The flush must not grow with those turns.
       for (int i = 1; i <= 3000; ++i) BoxAt(store, 9, i);
       kept.push_back(BoxAt(store, 9, 3001));
     },
     {"alloc 9:5", "info 1 0", "state 9"},
     {"9=3001"}},
    {"ids beyond the range of bits, in order with the others",
     [](Store& store, auto& kept) {
       // 4194303 and 4194304 lie on either side of 1 << 22. The boxes are made from the largest id
       // down, and the values are id % 1000, for example 303 for 4194303.
       for (ObjectId id : {5000000, 4194304, 4194303, 3})
         kept.push_back(BoxAt(store, id, id % 1000));
     },
     {"alloc 3:5 4194303:5 4194304:5 5000000:5", "info 4 0", "state 3", "state 4194303",
      "state 4194304", "state 5000000"},
     {"3=3", "4194303=303", "4194304=304", "5000000=0"}},
    {"an id beyond that range destroyed, and one made again",
     [](Store& store, auto& kept) {
       // The client never heard of 6000000, so its end needs no removal, and no line mentions it.
       BoxAt(store, 6000000, 1).reset();
       for (int i = 1; i <= 3000; ++i) BoxAt(store, 7000000, i);
       kept.push_back(BoxAt(store, 7000000, 3001));
     },
     {"alloc 7000000:5", "info 1 0", "state 7000000"},
     {"7000000=3001"}},
};

TEST(StreamerIds, EachQueuedIdGoesOutOnceInAscendingOrder) {
  for (const IdCase& c : kIdCases) {
    SCOPED_TRACE(c.name);
    Store store{1, "game"};
    store.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
    Wire wire;
    Streamer streamer(store, kCategory, wire.GetSendQueue());
    // The streamer joins while the store is still empty, so everything the script does reaches it
    // as news and not through the joining walk.
    streamer.Flush();
    EXPECT_EQ(Describe(wire.Deliver()), Lines({"info 0 0"}));
    std::vector<std::shared_ptr<Box>> kept;
    c.script(store, kept);
    streamer.Flush();
    const std::vector<Wire::Update> updates = wire.Deliver();
    EXPECT_EQ(Describe(updates), c.sent);
    EXPECT_EQ(BoxValues(updates), c.values);
    // Nothing of it is left for the next flush.
    streamer.Flush();
    EXPECT_EQ(Describe(wire.Deliver()), Lines({"info 0 0"}));
  }
}

TEST(StreamerIds, AStoreQueuedInScrambledOrderGoesOutByAscendingSignedId) {
  std::vector<ObjectId> ids;
  // 300 small ids, 40 large ones from 5070001 to 7800040 and 40 negative ones from -66000 down to
  // -2640000 make 380 ids without a repeat.
  for (ObjectId id = 1; id <= 300; ++id) ids.push_back(id);
  for (ObjectId k = 1; k <= 40; ++k) {
    ids.push_back(5000000 + k * 70001);
    ids.push_back(-k * 66000);
  }
  // The seed is fixed, but a shuffle may come out differently from one standard library to the
  // next. The expected lines are built from the sorted ids, so the outcome does not matter.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(3));
  Store store{1, "game"};
  store.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
  std::vector<std::shared_ptr<Box>> boxes;
  for (ObjectId id : ids) boxes.push_back(BoxAt(store, id, 0));
  Wire wire;
  Streamer streamer(store, kCategory, wire.GetSendQueue());
  streamer.Flush();

  // A signed sort, so the negative ids lead: the allocation list begins with -2640000 and the
  // state lines follow the same order.
  std::sort(ids.begin(), ids.end());
  Lines expected = {"alloc", "info " + std::to_string(ids.size()) + " 0"};
  for (ObjectId id : ids) {
    expected[0] += " " + std::to_string(id) + ":5";
    expected.push_back("state " + std::to_string(id));
  }
  EXPECT_EQ(Describe(wire.Deliver()), expected);
}

// A streamer joins a store of `count` boxes (ids 1 up, box i holding i);
// the script runs before its first flush. Stores larger than any look-ahead
// of the joining walks, and objects gone or made again in between.
struct JoinCase {
  const char* name;
  int count;
  std::function<void(Store&, std::vector<std::shared_ptr<Object>>&)> script;
  // The ids announced ("id:type") and sent whole ("id=value", a probe as
  // "id=probe"), ascending.
  std::function<Lines(int)> allocs, states;
};

// Both ends are included: Range(1, 5, 2, AllocText) gives "1:5", "3:5" and "5:5".
Lines Range(int first, int last, int step, const std::function<std::string(int)>& text) {
  Lines lines;
  for (int i = first; i <= last; i += step) lines.push_back(text(i));
  return lines;
}
std::string AllocText(int id) { return std::to_string(id) + ":5"; }
std::string StateText(int id) { return std::to_string(id) + "=" + std::to_string(id); }

const JoinCase kJoinCases[] = {
    {"nothing happens", 300, [](Store&, auto&) {}, [](int n) { return Range(1, n, 1, AllocText); },
     [](int n) { return Range(1, n, 1, StateText); }},
    {"every other box dies before the flush", 300,
     [](Store&, auto& kept) {
       // Entry i holds id i + 1, so clearing the odd entries ends the even ids. Of 300 boxes the
       // 150 with odd ids remain, which Range(1, 300, 2) lists.
       for (size_t i = 1; i < kept.size(); i += 2) kept[i].reset();
     },
     [](int n) { return Range(1, n, 2, AllocText); },
     [](int n) { return Range(1, n, 2, StateText); }},
    {"the boxes die from the last one down, all but the first", 40,
     [](Store&, auto& kept) {
       while (kept.size() > 1) kept.pop_back();
     },
     [](int) { return Lines{"1:5"}; }, [](int) { return Lines{"1=1"}; }},
    {"an id made again as another class is announced as that class", 20,
     [](Store& store, auto& kept) {
       // Entry 4 is id 5. It is emptied first, since an id that is still listed cannot be
       // registered again. The probe then takes the id, and the expected lines replace entry 4 to
       // match.
       kept[4].reset();
       kept.push_back(store.AllocObject(Probe::kType, 5));
     },
     [](int n) {
       Lines lines = Range(1, n, 1, AllocText);
       lines[4] = "5:3001";
       return lines;
     },
     [](int n) {
       Lines lines = Range(1, n, 1, StateText);
       lines[4] = "5=probe";
       return lines;
     }},
    {"boxes made after the join follow in order", 30,
     [](Store& store, auto& kept) {
       // The new boxes take ids 31 to 40 from the counter and hold their own id. These bounds and
       // the 40 in the expected ranges are tied to the count of 30.
       for (int i = 31; i <= 40; ++i) {
         auto box = store.AllocObject<Box>();
         box->Set(i);
         kept.push_back(box);
       }
     },
     [](int) { return Range(1, 40, 1, AllocText); },
     [](int) { return Range(1, 40, 1, StateText); }},
};

TEST(StreamerJoin, TheFirstFlushCarriesTheStoreAsItIsThen) {
  for (const JoinCase& c : kJoinCases) {
    SCOPED_TRACE(c.name);
    Store store{1, "game"};
    store.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
    store.RegisterAllocator(Probe::kType, [] { return std::make_shared<Probe>(); });
    std::vector<std::shared_ptr<Object>> kept;
    for (int i = 1; i <= c.count; ++i) {
      auto box = store.AllocObject<Box>();
      box->Set(i);
      kept.push_back(box);
    }
    Wire wire;
    Streamer streamer(store, kCategory, wire.GetSendQueue());
    // Runs after the streamer has joined and before it has sent anything, so whatever it noted
    // when joining may be out of date by the flush.
    c.script(store, kept);
    streamer.Flush();
    Lines allocs, states;
    for (const Wire::Update& update : wire.Deliver()) {
      if (update.type() == Wire::Update::AllocObjects) {
        for (const auto& entry :
             update.GetExtension(tesseract::protocol::AllocObjects::extension).objects())
          allocs.push_back(std::to_string(entry.object_id()) + ":" +
                           std::to_string(entry.object_type()));
      } else if (update.type() == Wire::Update::UpdateObject) {
        const Protocol::Object& state =
            update.GetExtension(tesseract::protocol::UpdateObject::extension).object();
        // The class decides how the state is read: a probe is shown by name, since only the boxes
        // carry a number here.
        states.push_back(std::to_string(state.object_id()) + "=" +
                         (state.object_type() == Probe::kType
                              ? std::string("probe")
                              : std::to_string(state.value().GetExtension(Protocol::integer))));
      } else if (update.type() == Wire::Update::UpdateObjectsInfo) {
        const auto& info = update.GetExtension(tesseract::protocol::UpdateObjectsInfo::extension);
        // Boxes that die between the join and the first flush are not counted as removed, because
        // the client was never told about them.
        EXPECT_EQ(info.remove_count(), 0u);
        // The announced count has to match the states that follow, for example 150 in the case
        // where every other box dies.
        EXPECT_EQ(info.update_count(), c.states(c.count).size());
      }
    }
    EXPECT_EQ(allocs, c.allocs(c.count));
    EXPECT_EQ(states, c.states(c.count));
    streamer.Flush();
    EXPECT_EQ(Describe(wire.Deliver()), Lines({"info 0 0"}));
  }
}

TEST(StreamerJoin, IdsAtTheEndsOfTheRangeJoinInAscendingOrder) {
  constexpr ObjectId kMax = std::numeric_limits<ObjectId>::max();
  // Holds the largest id and its close neighbours, the id just above the smallest one, and both
  // sides of 1 << 24. A walk that stepped past kMax with plain signed arithmetic would overflow.
  const std::vector<ObjectId> ids = {kMax,     kMax - 3, 2,        kMax - 8, 1,
                                     kMax - 9, -kMax,    16777216, 16777215};
  Store store{1, "game"};
  store.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
  std::vector<std::shared_ptr<Box>> boxes;
  for (ObjectId id : ids) boxes.push_back(BoxAt(store, id, 1));
  Wire wire;
  Streamer streamer(store, kCategory, wire.GetSendQueue());
  streamer.Flush();
  std::vector<ObjectId> sorted = ids;
  // The order becomes -kMax, 1, 2, 16777215, 16777216 and then the four ids nearest the top,
  // although they were made in another order.
  std::sort(sorted.begin(), sorted.end());
  Lines expected = {"alloc", "info " + std::to_string(ids.size()) + " 0"};
  for (ObjectId id : sorted) {
    expected[0] += " " + std::to_string(id) + ":5";
    expected.push_back("state " + std::to_string(id));
  }
  EXPECT_EQ(Describe(wire.Deliver()), expected);
}

// A known set 1 holding 1 and 2, the flush after a script of changes.
struct SetCase {
  const char* name;
  std::function<void(Set<int>&)> script;
  Lines sent;
};

const SetCase kSetCases[] = {
    {"changes since the last flush, not the whole set",
     [](Set<int>& set) {
       set.Insert(3);
       set.Remove(1);
       // Additions are listed ahead of removals in the state line, whatever the order of the
       // calls: 3, then 1 removed, then 4 gives "+3 +4 -1".
       set.Insert(4);
     },
     {"info 1 0", "state 1 +3 +4 -1"}},
    {"a change undone before the flush: the last word stands",
     [](Set<int>& set) {
       set.Insert(3);
       // The change is not cancelled out. The removal is sent although the client never had a 3,
       // so a receiver must accept the removal of a value it does not hold.
       set.Remove(3);
     },
     {"info 1 0", "state 1 -3"}},
    {"nothing asked of an unchanged set", [](Set<int>&) {}, {"info 0 0"}},
};

TEST(StreamerSets, AKnownSetSendsItsChanges) {
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.name);
    Store store{1, "game"};
    store.RegisterAllocator(Set<int>::GetObjectTypeStatic(),
                            [] { return std::make_shared<Set<int>>(); });
    auto set = store.AllocObject<Set<int>>();
    set->Insert(1);
    set->Insert(2);
    Wire wire;
    Streamer streamer(store, kCategory, wire.GetSendQueue());
    streamer.Flush();
    // The first flush lists the full contents, 1 and 2, as additions. Later flushes list only what
    // changed since.
    EXPECT_EQ(Describe(wire.Deliver()), Lines({"alloc 1:1", "info 1 0", "state 1 +1 +2"}));
    c.script(*set);
    streamer.Flush();
    EXPECT_EQ(Describe(wire.Deliver()), c.sent);
    // The trace lived for one flush: the next change makes a new one.
    set->Insert(9);
    streamer.Flush();
    EXPECT_EQ(Describe(wire.Deliver()), Lines({"info 1 0", "state 1 +9"}));
  }
}

// The update builders' envelopes, serialized and framed: what the bytes
// of a flush must be.
class ExpectedFrames {
 public:
  using Update = tesseract::protocol::Update;

  ExpectedFrames& Alloc(const std::vector<protocol::AllocatedObject>& objects) {
    protocol::BuildAllocObjects(update_, objects);
    return Add();
  }
  ExpectedFrames& Info(uint32_t updates, uint32_t removes) {
    protocol::BuildUpdateObjectsInfo(update_, updates, removes);
    return Add();
  }
  ExpectedFrames& State(const Object& obj) {
    // The envelope still holds the previous message, and this one is filled by hand, so it is
    // emptied before the type and the extension are set.
    update_.Clear();
    update_.set_type(Update::UpdateObject);
    // Saves the object as it is at this call. The expected bytes must be built while the object
    // still has the value it had during the flush.
    obj.SaveObject(
        Replication,
        update_.MutableExtension(tesseract::protocol::UpdateObject::extension)->mutable_object());
    return Add();
  }
  ExpectedFrames& Remove(const std::vector<uint32_t>& ids) {
    protocol::BuildRemoveObjects(update_, ids);
    return Add();
  }
  ExpectedFrames& End() {
    protocol::BuildEndUpdate(update_);
    return Add();
  }
  const std::string& GetBytes() const { return bytes_; }

 private:
  ExpectedFrames& Add() {
    bytes_ += protocol::testing::Frame(update_.SerializeAsString());
    return *this;
  }

  Update update_;
  std::string bytes_;
};

TEST(StreamerFrames, AreTheBytesOfTheBuiltEnvelopes) {
  Store store{1, "game"};
  store.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
  store.RegisterAllocator(Probe::kType, [] { return std::make_shared<Probe>(); });
  std::vector<std::shared_ptr<Box>> boxes;
  // A negative, a zero and a large value, in the boxes with ids 1, 2 and 3. The probe and the
  // member that follow take 4 and 5.
  for (int value : {-7, 0, 1 << 30}) {
    boxes.push_back(store.AllocObject<Box>());
    boxes.back()->Set(value);
  }
  auto probe = store.AllocObject<Probe>();
  Probe member;
  member.SetObjectMetadata(store.GetNextObjectId(), store);
  store.RegisterObject(member);
  protocol::testing::Loopback net;
  const auto queue = protocol::SendQueue::Create(net.server, "server");
  Streamer streamer(store, kCategory, queue.get());
  // The test adds the end message itself and then empties the queue, since Streamer::Flush does
  // not write that message. ExpectedFrames::End stands for it on the other side.
  const auto deliver = [&] {
    tesseract::protocol::Update end;
    protocol::BuildEndUpdate(end);
    queue->Push(end);
    protocol::SendQueue::Flush(queue);
  };

  streamer.Flush();
  deliver();
  ExpectedFrames first;
  first.Alloc({{1, 5}, {2, 5}, {3, 5}, {4, Probe::kType}}).Info(5, 0);
  for (const auto& box : boxes) first.State(*box);
  first.State(*probe).State(member).End();
  EXPECT_EQ(net.ReadAllFromClientSide(first.GetBytes().size()), first.GetBytes());

  // Box 3 is changed ahead of box 1, yet the expected states run 1, 3, 6. Box 2 goes last, as the
  // single removal, and the new box takes id 6 because the member already has 5.
  boxes[2]->Set(-1);
  boxes[0]->Set(12345);
  boxes[1].reset();
  auto later = store.AllocObject<Box>();
  streamer.Flush();
  deliver();
  ExpectedFrames second;
  second.Alloc({{6, 5}})
      .Info(3, 1)
      .State(*boxes[0])
      .State(*boxes[2])
      .State(*later)
      .Remove({2})
      .End();
  EXPECT_EQ(net.ReadAllFromClientSide(second.GetBytes().size()), second.GetBytes());
}

TEST_F(StreamerTest, ASetSentWholeDropsItsCollectedChanges) {
  store_.RegisterAllocator(Set<int>::GetObjectTypeStatic(),
                           [] { return std::make_shared<Set<int>>(); });
  auto streamer = NewStreamer();
  Flush(*streamer);
  auto set = store_.AllocObject<Set<int>>();
  // The set is new to the client, so it is sent whole. The insertions made before that flush must
  // not come again as changes.
  set->Insert(5);
  set->Insert(6);
  EXPECT_EQ(Flush(*streamer), Lines({"alloc 1:1", "info 1 0", "state 1 +5 +6"}));
  set->Insert(7);
  // The set dies with a change still waiting. Its removal replaces that change: no state line for
  // id 1 goes out.
  set.reset();
  EXPECT_EQ(Flush(*streamer), Lines({"info 0 1", "remove 1"}));
}

TEST_F(StreamerTest, EveryStreamerHasACategoryOfItsOwnAndFreesItWhenItDies) {
  auto box = NewBox();
  // The second streamer writes to a wire of its own, so its lines can be read without those of the
  // first.
  Wire other;
  auto first = NewStreamer();
  auto second = std::make_unique<Streamer>(store_, kCategory, other.GetSendQueue());
  EXPECT_EQ(first->GetCategory(), kCategory);
  EXPECT_EQ(second->GetCategory(), kCategory + 1);
  first.reset();
  EXPECT_FALSE(store_.HasTracer(kCategory));
  // The dead streamer hears nothing more; the live one hears everything.
  box->Set(1);
  second->Flush();
  EXPECT_EQ(Describe(other.Deliver()), Lines({"alloc 1:5", "info 1 0", "state 1"}));
  // Category 1000 came free when the first streamer died, so it is given out again although 1001
  // is in use.
  auto third = NewStreamer();
  EXPECT_EQ(third->GetCategory(), kCategory);
}

TEST_F(StreamerTest, AStreamerListedTwiceFailsTheCheckOnItsRemovalAndStillLeaves) {
  FailedChecks checks;  // as under a debugger: the removal goes on
  auto streamer = NewStreamer();
  // The streamer is already listed from its construction, so this makes a second entry.
  store_.AddStreamer(streamer.get());
  EXPECT_TRUE(store_.RemoveStreamer(streamer.get()));
  ASSERT_EQ(checks.texts.size(), 1u);
  // The text contains the path and line of the check in the header. Moving that check within its
  // file changes the expected text.
  EXPECT_EQ(checks.texts[0],
            "Assertion Failed: std::count(container.begin(), container.end(), element) <= "
            "1(source/include/veldrin_stdutil:128)");
  // One entry is left, which the streamer takes along without a check.
  streamer.reset();
  EXPECT_EQ(checks.texts.size(), 1u);
}

TEST_F(StreamerTest, ABoxedChangeWhoseTraceThrowsIsStillSent) {
  auto box = NewBox();
  store_.AddTracer(std::make_shared<TracerSync>("sync"), 4);
  auto streamer = NewStreamer();
  Flush(*streamer);
  // The returned trace has to be held for the callback to stay in place until the Set below.
  auto trace = store_.TraceObject("test", *box, 4)->OnChanged([](const int&) {
    throw std::runtime_error("callback");
  });
  // The exception leaves Set and reaches the caller, but the change has been made and the streamer
  // has been told of it, so the next flush sends the box.
  EXPECT_THROW(box->Set(2), std::runtime_error);
  EXPECT_EQ(Flush(*streamer), Lines({"info 1 0", "state 1"}));
}

// An object whose value its cell cannot hold is logged and left out; the
// others of the update go out, and it goes whole once it writes.
TEST_F(StreamerTest, AnObjectThatCannotBeWrittenIsLeftOutOfTheUpdate) {
  auto streamer = NewStreamer();
  Flush(*streamer);
  auto before = NewBox();
  Saver saver;
  // The saver takes id 2, between the boxes 1 and 3, so there is something to send both before and
  // after the failing object.
  saver.SetObjectMetadata(store_.GetNextObjectId(), store_);
  store_.RegisterObject(saver);
  auto after = NewBox();
  saver.misbehave = [] { throw UnwritableValue("unknown type 8 in LuaToProtobuf"); };
  veldrin::testing::LogFile log;
  const veldrin::testing::ScopedCategoryLevel level(log::categories.dm.streamer, 1);
  // The counts go out before the states are saved, so three updates are announced and only two
  // follow. The saver is not in the allocation line because it was registered by hand.
  EXPECT_EQ(Flush(*streamer), Lines({"alloc 1:5 3:5", "info 3 0", "state 1", "state 3"}));
  const std::vector<std::string> messages = log.Messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& message) {
                            return message.find(
                                       "leaving object 2 out of the update: unknown "
                                       "type 8 in LuaToProtobuf") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(messages);
  // The object stayed queued after its failure. The hook has emptied itself, so this save succeeds
  // without a new change to the object.
  EXPECT_EQ(Flush(*streamer), Lines({"info 1 0", "state 2"}));
  EXPECT_EQ(Flush(*streamer), Lines({"info 0 0"}));
}

// Work held during the sends (an error report that makes
// an object) waits for their end; it goes out with the next flush, and
// outside a flush it runs at once.
TEST_F(StreamerTest, WorkHeldDuringTheSendsRunsWhenTheyEnd) {
  FailedChecks checks(FailedChecks::Then::Throw);
  auto streamer = NewStreamer();
  Flush(*streamer);
  Saver saver;
  saver.SetObjectMetadata(store_.GetNextObjectId(), store_);
  store_.RegisterObject(saver);
  std::vector<std::shared_ptr<Box>> made;
  const auto make = [&] { made.push_back(NewBox()); };
  saver.misbehave = [&] {
    RunWhenNotSending(make);
    RunWhenNotSending(make);
    // Checked from inside the save: the work is held for now, although it was handed over twice.
    // Both runs have happened once the flush is back, so the boxes belong to the next one.
    EXPECT_TRUE(made.empty());
  };
  EXPECT_EQ(Flush(*streamer), Lines({"info 1 0", "state 1"}));
  EXPECT_EQ(made.size(), 2u);
  EXPECT_EQ(Flush(*streamer), Lines({"alloc 2:5 3:5", "info 2 0", "state 2", "state 3"}));
  // No flush is running, so there is nothing to wait for and the third box exists when the call
  // returns.
  RunWhenNotSending(make);
  EXPECT_EQ(made.size(), 3u);
  EXPECT_TRUE(checks.texts.empty());
}

// What a value's hook does while the update is sent, as the save sees it:
// a refused change reaches the walk as a value it cannot write.
void AsHookOfTheWalk(const std::function<void()>& change) {
  try {
    change();
  } catch (const std::exception& error) {
    throw UnwritableValue(error.what());
  }
}

struct RefusedChange {
  const char* name;
  std::function<void(std::shared_ptr<Box>&, std::shared_ptr<Map<int, int>>&, Set<int>&, Store&)>
      change;
};

// Making, changing, emptying or ending an object while a save walks is
// refused before anything changed: the object whose save tried it is left
// out with its line, the rest goes out, and the next flush sends it whole.
TEST_F(StreamerTest, AChangeDuringTheSendIsRefusedAndItsObjectLeftOut) {
  store_.RegisterAllocator<Map<int, int>>();
  const RefusedChange changes[] = {
      {"box set", [](auto& box, auto&, auto&, Store&) { box->Set(7); }},
      {"box modify", [](auto& box, auto&, auto&, Store&) { box->Modify([](int& v) { v = 7; }); }},
      {"map add", [](auto&, auto& map, auto&, Store&) { map->Add(3, 3); }},
      {"map remove", [](auto&, auto& map, auto&, Store&) { map->Remove(1); }},
      {"map clear", [](auto&, auto& map, auto&, Store&) { map->Clear(); }},
      {"map invalidate", [](auto&, auto& map, auto&, Store&) { map->Invalidate(1); }},
      {"set insert", [](auto&, auto&, Set<int>& set, Store&) { set.Insert(9); }},
      {"set remove", [](auto&, auto&, Set<int>& set, Store&) { set.Remove(1); }},
      {"set clear", [](auto&, auto&, Set<int>& set, Store&) { set.Clear(); }},
      {"make", [](auto&, auto&, auto&, Store& store) { store.AllocObject<Box>(); }},
  };
  for (const RefusedChange& change : changes) {
    SCOPED_TRACE(change.name);
    Store store{2, "game"};
    store.RegisterAllocator<Box>();
    store.RegisterAllocator<Map<int, int>>();
    Wire wire;
    Streamer streamer(store, kCategory, wire.GetSendQueue());
    // The ids are fixed by the order of creation: box 1, map 2, set 3 and, after the first flush,
    // saver 4. The messages and lines expected below name them by number.
    auto box = store.AllocObject<Box>();
    auto map = store.AllocObject<Map<int, int>>();
    map->Add(1, 1);
    map->Add(2, 2);
    Set<int> set;
    set.SetObjectMetadata(store.GetNextObjectId(), store);
    store.RegisterObject(set);
    set.Insert(1);
    streamer.Flush();
    wire.Deliver();
    Saver saver;
    saver.SetObjectMetadata(store.GetNextObjectId(), store);
    store.RegisterObject(saver);
    std::string refusal;
    saver.misbehave = [&] {
      AsHookOfTheWalk([&] {
        try {
          change.change(box, map, set, store);
        } catch (const std::exception& error) {
          // The text is noted before the rethrow, so the original refusal can be checked apart
          // from the log line that the streamer makes of it.
          refusal = error.what();
          throw;
        }
      });
    };
    veldrin::testing::LogFile log;
    const veldrin::testing::ScopedCategoryLevel level(log::categories.dm.streamer, 1);
    streamer.Flush();
    // One update was announced, and the only object due was the saver that was left out, so the
    // counts stand alone.
    EXPECT_EQ(Describe(wire.Deliver()), Lines({"info 1 0"}));
    EXPECT_EQ(refusal, "cannot change the data model while an update is sent");
    const std::vector<std::string> messages = log.Messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& message) {
                              return message.find(
                                         "leaving object 4 out of the update: cannot "
                                         "change the data model while an update is "
                                         "sent") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(messages);
    EXPECT_EQ(box->Get(), 0);
    EXPECT_EQ(map->GetSize(), 2u);
    EXPECT_TRUE(map->Contains(1));
    EXPECT_TRUE(set.Contains(1));
    // Looks at the counter without taking an id. It is still 5, so the refused allocation did not
    // use one up.
    EXPECT_EQ(store.PeekNextObjectId(), 5);
    streamer.Flush();
    // Only the saver follows. A refused change that had been queued for the box, map or set would
    // show here as a further state.
    EXPECT_EQ(Describe(wire.Deliver()), Lines({"info 1 0", "state 4"}));
    // The refusal ends with the sends: the same kind of change now works and is sent as usual.
    box->Set(8);
    streamer.Flush();
    EXPECT_EQ(Describe(wire.Deliver()), Lines({"info 1 0", "state 1"}));
  }
}

// A collection in a hook can let any object go, the one being sent too:
// the walk passes over what went and tells the client of its end.
TEST(StreamerLetGo, ObjectsLetGoDuringTheSendAreSentAsRemoved) {
  Store store{2, "game"};
  store.RegisterAllocator<Box>();
  // The probe type is made as a Saver here, which is what makes the cast to Saver further down
  // valid.
  store.RegisterAllocator(Probe::kType, [] { return std::make_shared<Saver>(); });
  Wire wire;
  Streamer streamer(store, kCategory, wire.GetSendQueue());
  auto first = store.AllocObject<Box>();
  std::shared_ptr<Object> saver = store.AllocObject(Probe::kType);
  auto later = store.AllocObject<Box>();
  auto latest = store.AllocObject<Box>();
  // Runs while object 2 is being saved and drops the last references to 3, 4 and finally 2 itself,
  // so the saver's destructor runs inside its own SaveValue.
  static_cast<Saver&>(*saver).misbehave = [&] {
    later.reset();
    latest.reset();
    saver.reset();
  };
  streamer.Flush();
  // The counts were written before the hook ran, so they say four updates and no removals. The
  // save of 2 finishes and is sent, 3 and 4 are passed over, and all three are then reported as
  // removed in the same flush.
  EXPECT_EQ(Describe(wire.Deliver()),
            Lines({"alloc 1:5 2:3001 3:5 4:5", "info 4 0", "state 1", "state 2", "remove 2 3 4"}));
  first->Set(3);
  streamer.Flush();
  // Nothing about the three lost objects is left over, and the box that survived is streamed as
  // before.
  EXPECT_EQ(Describe(wire.Deliver()), Lines({"info 1 0", "state 1"}));
}

}  // namespace
}  // namespace veldrin::dm
