// The client's own reading of update frames against protobuf's parse of the
// same bytes: two replica stores fed the same frames must end up the same,
// with the same frames dropped, the same failed checks and the same log.
#include "dm/update_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "dm/boxed.h"
#include "dm/boxed_impl.h"
#include "dm/boxed_trace_impl.h"
#include "dm/map.h"
#include "dm/receiver.h"
#include "dm/record.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "dm/store.h"
#include "dm/store_notify.h"
#include "dm/store_trace_object.h"
#include "dm/streamer.h"
#include "dm/tests/receiver_handler.h"
#include "dm/tests/wire.h"
#include "lib/json/node.h"
#include "protocols/store.pb.h"
#include "protocols/tesseract.pb.h"
#include "protocols/update_dispatch.h"

namespace veldrin::dm {

// Boxes of type numbers of their own, so that one store makes every kind.
#define UPDATE_FRAME_TEST_BOXED(T, N)                                                \
  template class Boxed<T, N>;                                                        \
  template class BoxedTraceBuffered<Boxed<T, N>>;                                    \
  template void Store::TellBoxedChanged<Boxed<T, N>>(Boxed<T, N>&, const T&);        \
  template std::shared_ptr<BoxedTrace<Boxed<T, N>>> Store::TraceObject<Boxed<T, N>>( \
      const char*, Boxed<T, N>&, int);                                               \
  template std::shared_ptr<BoxedTrace<Boxed<T, N>>> Store::TraceObject<Boxed<T, N>>( \
      const char*, Boxed<T, N>&, Tracer&);
// Each use instantiates the box, its buffered trace and the store's templates for it. Explicit
// instantiation has to stand in the namespace that encloses the templates, so these come before
// the unnamed namespace. The numbers must differ from each other and from those of the other
// boxes, because allocators are registered by type number.
UPDATE_FRAME_TEST_BOXED(float, 3201)
UPDATE_FRAME_TEST_BOXED(double, 3202)
UPDATE_FRAME_TEST_BOXED(bool, 3203)
UPDATE_FRAME_TEST_BOXED(std::string, 3204)
UPDATE_FRAME_TEST_BOXED(csg::Point3i, 3205)
UPDATE_FRAME_TEST_BOXED(SharedRegion3iBox, 3206)
UPDATE_FRAME_TEST_BOXED(csg::Transform, 3207)
#undef UPDATE_FRAME_TEST_BOXED

namespace {

namespace tp = tesseract::protocol;
using veldrin::testing::FailedChecks;

using IntBox = Boxed<int, 5>;
using FloatBox = Boxed<float, 3201>;
using DoubleBox = Boxed<double, 3202>;
using FlagBox = Boxed<bool, 3203>;
using TextBox = Boxed<std::string, 3204>;
using PointBox = Boxed<csg::Point3i, 3205>;
using RegionRefBox = Boxed<SharedRegion3iBox, 3206>;
using TransformBox = Boxed<csg::Transform, 3207>;
using RegionBox = Boxed<csg::Region3i, 1024>;
using JsonBox = Boxed<json::Node, 1027>;
using NumberSet = Set<int>;
using NoteMap = Map<int, std::string>;

// A record with a text, a set and a map among its fields.
class Sheet : public Record {
 public:
  static constexpr ObjectType kType = 3101;
  static constexpr int GetObjectTypeStatic() { return kType; }
  static constexpr const char* GetObjectClassNameStatic() { return "record"; }
  ObjectType GetObjectType() const override { return kType; }
  // Matches the three AddRecordField calls below; a field added there needs this number raised as
  // well.
  int GetRecordFieldCount() const override { return 3; }
  // The running count is passed by reference through each call, so the order of the calls is the
  // order of the fields.
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("name", name, fieldCount);
    AddRecordField("tags", tags, fieldCount);
    AddRecordField("notes", notes, fieldCount);
  }

  Boxed<std::string, 5> name;
  Set<std::string> tags;
  Map<int, std::string> notes;
};

// Takes both the type number and the factory from T, so the two cannot disagree. A replica uses
// the factory when an alloc entry names that number.
template <typename T>
void Allow(Store& store) {
  store.RegisterAllocator(T::GetObjectTypeStatic(), [] { return std::make_shared<T>(); });
}

// Shared by the server store and both replicas. A kind added to the streamed store must be listed
// here, or neither side can make it by its number.
void RegisterAllocators(Store& store) {
  Allow<IntBox>(store);
  Allow<FloatBox>(store);
  Allow<DoubleBox>(store);
  Allow<FlagBox>(store);
  Allow<TextBox>(store);
  Allow<PointBox>(store);
  Allow<RegionRefBox>(store);
  Allow<TransformBox>(store);
  Allow<RegionBox>(store);
  Allow<JsonBox>(store);
  Allow<NumberSet>(store);
  Allow<NoteMap>(store);
  Allow<Sheet>(store);
}

// Restores a log category's level on the way out.
class LevelOverride {
 public:
  // The initialisers run before the body, so the old level is copied before it is overwritten. The
  // object keeps a reference to the level and must not outlive it.
  LevelOverride(uint32_t& level, uint32_t value) : _level(level), _saved(level) { level = value; }
  ~LevelOverride() { _level = _saved; }

 private:
  uint32_t& _level;
  uint32_t _saved;
};

// A replica store with its receiver, read one way or the other. Stores
// are found by their number, so two clients at once need two numbers.
struct Client {
  explicit Client(int storeId) : store(storeId, "game") { RegisterAllocators(store); }

  // The order of these members matters: the receiver is built on the store and the handler on the
  // receiver, and they are destroyed in the opposite order.
  Store store;
  Receiver receiver{store};
  testing::ReceiverHandler side{receiver};
};

// What became of one frame: "dropped", "applied", "refused" (no handler
// for it) or the text of what was thrown.
std::string ReadByFrame(Client& client, UpdateFrame& frame, const std::string& bytes) {
  // Makes a failed check throw, so that it ends the frame and its text becomes the outcome. Two
  // readers that fail different checks then differ in the comparison.
  FailedChecks checks(FailedChecks::Then::Throw);
  // The partial parse accepts a message whose required fields are missing and IsInitialized then
  // rejects it; either failure counts as dropped. Nothing has reached the store at that point.
  if (!frame.ParsePartialFromArray(bytes.data(), int(bytes.size())) || !frame.IsInitialized())
    return "dropped";
  try {
    return client.receiver.ProcessFrame(frame, client.side, nullptr) ? "applied" : "refused";
  } catch (const std::exception& error) {
    // A failed check, or a cell whose content its value refuses.
    return error.what();
  }
}

// Follows ReadByFrame step for step and returns the same words, since the callers compare the two
// results as plain text. A change to the outcomes of one must be made in the other.
std::string ReadByProtobuf(Client& client, tp::Update& update, const std::string& bytes) {
  FailedChecks checks(FailedChecks::Then::Throw);
  if (!update.ParsePartialFromArray(bytes.data(), int(bytes.size())) || !update.IsInitialized())
    return "dropped";
  try {
    return protocol::DispatchUpdate(update, client.side) ? "applied" : "refused";
  } catch (const std::exception& error) {
    return error.what();
  }
}

// Every object of a store: id, type, stamp and replicated state.
std::vector<std::string> Contents(const Store& store) {
  std::vector<std::string> lines;
  // Starting from the lowest possible stamp takes in objects with negative stamps too, such as the
  // one that the case of negative numbers writes with stamp -1.
  for (ObjectId id : store.GetModifiedObjects(std::numeric_limits<int32_t>::min())) {
    const Object* obj = store.FetchStaticObject(id);
    Protocol::Value cell;
    obj->SaveValue(Replication, &cell);
    // Two replicas need not keep set and map elements in the same order.
    const auto byBytes = [](const auto& a, const auto& b) {
      // The serialized bytes give an order that depends only on an element's content, so equal
      // sets sort alike whatever order each replica held them in.
      return a.SerializeAsString() < b.SerializeAsString();
    };
    if (cell.HasExtension(Protocol::Set::extension)) {
      auto* added = cell.MutableExtension(Protocol::Set::extension)->mutable_added();
      std::sort(added->begin(), added->end(), byBytes);
    }
    if (cell.HasExtension(Protocol::Map::extension)) {
      auto* added = cell.MutableExtension(Protocol::Map::extension)->mutable_added();
      std::sort(added->begin(), added->end(), byBytes);
    }
    // The stamp is part of the line, so two replicas with equal values still differ if one of them
    // took a change at another stamp.
    lines.push_back(std::to_string(id) + " " + std::to_string(obj->GetObjectType()) + " " +
                    std::to_string(obj->GetLastModified()) + " " + cell.DebugString());
  }
  return lines;
}

// Feeds the same frames, in order, to a client reading them itself and to
// one reading them through protobuf; each keeps one message for all frames,
// as the receive queue does.
struct Comparison {
  // Gives each frame to both readers before going on to the next, and compares the outcomes at
  // once, so a mismatch is reported at the frame that caused it. What the frames leave in the
  // stores is compared by ExpectSameStores.
  void Feed(const std::vector<std::string>& frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(ReadByFrame(byFrame, frame, frames[i]),
                ReadByProtobuf(byProtobuf, update, frames[i]));
    }
  }
  void ExpectSameStores() {
    // Compares what the receivers count as well as what the stores hold, since an object could be
    // missing from one and present in the other.
    EXPECT_EQ(byFrame.receiver.GetObjectCount(), byProtobuf.receiver.GetObjectCount());
    EXPECT_EQ(Contents(byFrame.store), Contents(byProtobuf.store));
  }

  // The numbers differ from each other and from the streamed server's 1, because all three stores
  // can be alive at once.
  Client byFrame{2};
  Client byProtobuf{3};
  // Reused from frame to frame, so anything a frame leaves behind could leak into the next. The
  // case of a transform without scale after one with scale depends on this.
  UpdateFrame frame;
  tp::Update update;
};

std::vector<std::string> Serialized(const std::vector<tp::Update>& updates) {
  std::vector<std::string> frames;
  for (const tp::Update& update : updates) frames.push_back(update.SerializeAsString());
  return frames;
}

// A server store of every kind of value and container, streamed: the first
// update, then changes of each object (sets and maps as their changes) and
// removals.
class StreamedStore {
 public:
  StreamedStore() { RegisterAllocators(server); }

  std::vector<std::string> Frames() {
    // The values below go beyond the plain ones on purpose: negative numbers, a fraction, a very
    // large double, and a link to another object of the same store.
    std::vector<std::shared_ptr<Object>> objects;
    auto number = server.AllocObject<IntBox>();
    number->Set(-7);
    auto ratio = server.AllocObject<FloatBox>();
    ratio->Set(-0.375f);
    auto precise = server.AllocObject<DoubleBox>();
    precise->Set(1e300);
    auto flag = server.AllocObject<FlagBox>();
    flag->Set(true);
    auto text = server.AllocObject<TextBox>();
    text->Set("brindlemoor");
    auto point = server.AllocObject<PointBox>();
    point->Set(csg::Point3i(1, -2, 3));
    auto region = server.AllocObject<RegionBox>();
    region->Modify([](csg::Region3i& r) {
      r.Add(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(2, 3, 4), 9));
    });
    auto link = server.AllocObject<RegionRefBox>();
    link->Set(region);
    auto document = server.AllocObject<JsonBox>();
    json::Node node;
    node.Set<std::string>("uri", "brindlemoor:entity:1");
    node.Set<int>("position.x", -3);
    document->Set(node);
    auto numbers = server.AllocObject<NumberSet>();
    numbers->Insert(4);
    numbers->Insert(8);
    auto notes = server.AllocObject<NoteMap>();
    notes->Add(1, "one");
    auto sheet = server.AllocObject<Sheet>();
    sheet->name.Set("sheet");
    sheet->tags.Insert("a");
    sheet->notes.Add(2, "two");
    // Lives only through the first sync, so that the second has an object to remove.
    auto doomed = server.AllocObject<IntBox>();
    doomed->Set(1);

    Streamer streamer(server, 1000, wire.GetSendQueue());
    // The first sync carries every object whole. The changes below must come after it, or they
    // would be folded into that first state and no set or map would be sent as its changes.
    std::vector<std::string> frames = Sync(streamer);

    // The second round takes values that are easy to lose in a hand-written reader: the smallest
    // int, infinity, negative zero, false, an empty text, a point of zeros and a null link.
    number->Set(std::numeric_limits<int>::min());
    ratio->Set(std::numeric_limits<float>::infinity());
    precise->Set(-0.0);
    flag->Set(false);
    text->Set("");
    point->Set(csg::Point3i(0, 0, 0));
    region->Modify([](csg::Region3i& r) {
      r.Add(csg::Cube3i(csg::Point3i(5, 5, 5), csg::Point3i(6, 6, 6), 2));
    });
    link->Set(nullptr);
    numbers->Remove(4);
    numbers->Insert(15);
    // Writes over key 1 and adds key 3, so the map's update holds a replaced entry as well as a
    // new one.
    notes->Add(1, "uno");
    notes->Add(3, "tres");
    sheet->tags.Remove("a");
    sheet->notes.Remove(2);
    // Releases the only reference to the object, which is what makes the streamer send a removal.
    doomed.reset();
    auto late = server.AllocObject<IntBox>();
    late->Set(99);
    for (std::string& frame : Sync(streamer)) frames.push_back(std::move(frame));
    return frames;
  }

  Store server{1, "game"};

 private:
  // Flushes the streamer into the wire, takes out the updates that arrived and turns each one back
  // into bytes, since both readers start from bytes.
  std::vector<std::string> Sync(Streamer& streamer) {
    streamer.Flush();
    return Serialized(wire.Deliver());
  }

  testing::Wire wire;
};

// The three update types that the frame reader is expected to read by hand. For the others it
// falls back to protobuf and reports its kind as Parsed.
bool ForTheReceiver(const tp::Update& update) {
  return update.type() == tp::Update::AllocObjects || update.type() == tp::Update::UpdateObject ||
         update.type() == tp::Update::RemoveObjects;
}

TEST(UpdateFrameTest, StreamedFramesReadByHandGiveTheSameReplicaAndLog) {
  StreamedStore streamed;
  const std::vector<std::string> frames = streamed.Frames();
  ASSERT_GT(frames.size(), 20u);

  // The streamer's own frames for the receiver never need protobuf's parse.
  size_t readByHand = 0;
  for (const std::string& bytes : frames) {
    tp::Update update;
    ASSERT_TRUE(update.ParseFromString(bytes));
    UpdateFrame frame;
    ASSERT_TRUE(frame.ParsePartialFromArray(bytes.data(), int(bytes.size())));
    // Checks both directions: the receiver's frames must not fall back to protobuf, and other
    // frames must not be claimed by the hand reader.
    EXPECT_EQ(frame.GetKind() != UpdateFrame::Kind::Parsed, ForTheReceiver(update))
        << update.ShortDebugString();
    if (frame.GetKind() != UpdateFrame::Kind::Parsed) ++readByHand;
  }
  // Guards against a stream in which hardly any frame takes the path being tested.
  EXPECT_GT(readByHand, 20u);

  Comparison compare;
  LevelOverride level(log::categories.dm.receiver.level, 9);
  // Each reader gets a log file in a scope of its own, so that the lines of one cannot mix with
  // those of the other and the two lists can be compared whole.
  std::vector<std::string> frameLog;
  {
    veldrin::testing::LogFile log;
    for (const std::string& bytes : frames)
      EXPECT_EQ(ReadByFrame(compare.byFrame, compare.frame, bytes), "applied");
    // Flushing before the messages are read makes sure that lines still waiting are in the file.
    log::Flush();
    frameLog = log.Messages();
  }
  std::vector<std::string> protobufLog;
  {
    veldrin::testing::LogFile log;
    for (const std::string& bytes : frames)
      EXPECT_EQ(ReadByProtobuf(compare.byProtobuf, compare.update, bytes), "applied");
    log::Flush();
    protobufLog = log.Messages();
  }
  // Two empty logs would also be equal, so this shows that the raised level had an effect.
  EXPECT_FALSE(frameLog.empty());
  EXPECT_EQ(frameLog, protobufLog);
  compare.ExpectSameStores();
  // The first round makes thirteen objects; one of them is removed and a late one is added, which
  // leaves thirteen. The record counts as one, without its three fields.
  EXPECT_EQ(compare.byFrame.receiver.GetObjectCount(), 13u);
}

// Protobuf's wire format written out by hand, for frames the streamer
// never writes.
std::string Varint(uint64_t value) {
  // Writes seven bits at a time, lowest first, with the top bit set on every byte but the last.
  // 300 gives 0xac 0x02: its low seven bits are 0x2c, marked with 0x80, and 300 >> 7 is 2.
  std::string out;
  for (; value >= 0x80; value >>= 7) out += char((value & 0x7f) | 0x80);
  return out + char(value);
}
// The field number sits above three bits of wire type. Field 1 as a length-delimited message gives
// 0x0a; field 100 as a varint gives 800, which takes the two bytes 0xa0 0x06.
std::string Key(int field, int wireType) {
  return Varint(uint64_t(field) << 3 | uint64_t(wireType));
}
// A negative value is widened to 64 bits, so it takes ten bytes, as protobuf writes a negative
// int32.
std::string Int(int field, int64_t value) { return Key(field, 0) + Varint(uint64_t(value)); }
std::string Message(int field, const std::string& body) {
  return Key(field, 2) + Varint(body.size()) + body;
}
// The size of T picks the wire type: four bytes make a fixed32, eight a fixed64. The literal at
// the call therefore matters, 1.0f or 1.0. The bytes are copied in the host's order, which matches
// the wire on a little-endian machine.
template <typename T>
std::string Fixed(int field, T value) {
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return Key(field, sizeof value == 4 ? 5 : 1) + bytes;
}
std::string Cell(int value) { return Int(Protocol::kIntegerFieldNumber, value); }
// Writes the four fields in ascending order; cases that need another order or a missing field
// build the body by hand. From here on the plain name Object in this namespace means this function
// and hides the class.
std::string Object(int64_t id, int64_t stamp, const std::string& cell, int64_t type) {
  return Int(1, id) + Int(2, stamp) + Message(3, cell) + Int(4, type);
}
// The envelope has two parts: the update's type in field 1, then the extension that carries the
// body. Cases in which the two disagree or swap places are written out without this helper.
std::string StateFrame(const std::string& object) {
  return Int(1, tp::Update::UpdateObject) +
         Message(tp::UpdateObject::kExtensionFieldNumber, Message(1, object));
}
std::string AllocFrame(const std::string& entries) {
  return Int(1, tp::Update::AllocObjects) +
         Message(tp::AllocObjects::kExtensionFieldNumber, entries);
}
std::string Entry(int64_t id, int64_t type) { return Message(1, Int(1, id) + Int(2, type)); }
// The ids are passed in already encoded, so that a case can give them one field each or packed
// into one.
std::string RemoveFrame(const std::string& ids) {
  return Int(1, tp::Update::RemoveObjects) + Message(tp::RemoveObjects::kExtensionFieldNumber, ids);
}

// The objects the cases write to: boxes of numbers 1 to 3, a set 4, a flag
// 5, a float 6, a double 7, a reference 8 and a transform 9.
std::string SetupFrame() {
  // These objects are made before each case runs, so ids such as 77 and 99 are unknown to the
  // replicas until a frame allocates them.
  return AllocFrame(
      Entry(1, IntBox::GetObjectTypeStatic()) + Entry(2, IntBox::GetObjectTypeStatic()) +
      Entry(3, IntBox::GetObjectTypeStatic()) + Entry(4, NumberSet::GetObjectTypeStatic()) +
      Entry(5, FlagBox::GetObjectTypeStatic()) + Entry(6, FloatBox::GetObjectTypeStatic()) +
      Entry(7, DoubleBox::GetObjectTypeStatic()) + Entry(8, RegionRefBox::GetObjectTypeStatic()) +
      Entry(9, TransformBox::GetObjectTypeStatic()));
}

// A message of doubles, one field each from field 1 on.
std::string Doubles(int field, std::vector<double> values) {
  std::string body;
  // The field number follows from the position, so {4, 5} writes fields 1 and 2 and leaves out the
  // third. Each field takes nine bytes, one of key and eight of value.
  for (size_t i = 0; i < values.size(); ++i) body += Fixed(int(i) + 1, values[i]);
  return Message(field, body);
}
std::string TransformCell(const std::string& body) {
  return Message(Protocol::kTransformFieldNumber, body);
}
// Position, orientation and scale, every field set, as a server writes them.
std::string Placed(double x, double w) {
  // The three parts take 29, 38 and 29 bytes, 96 in all. The case that keeps the first 60
  // therefore ends inside the orientation, whose stated length then runs past the end of the cell.
  return Doubles(1, {x, 2, -3}) + Doubles(2, {0, 0.5, 0, w}) + Doubles(3, {1, 1, 1});
}
std::string TransformFrame(int64_t stamp, const std::string& body) {
  return StateFrame(Object(9, stamp, TransformCell(body), TransformBox::GetObjectTypeStatic()));
}

struct FrameCase {
  const char* name;
  std::vector<std::string> frames;
};

TEST(UpdateFrameTest, UnusualAndBrokenFramesEndAsProtobufsParseEnds) {
  // The longest form a 64-bit varint can take, with all bits set. Nine bytes carry 63 bits, so
  // only the lowest bit of the tenth counts; the case below puts 0x7f there to set bits that do
  // not fit.
  const std::string tenBytes = std::string(9, '\xff') + '\x01';
  // A case states no outcome of its own: whatever protobuf's parse makes of the frames is the
  // expected result. Some cases write numbers wider than their fields, such as the id 1 << 32 | 2,
  // whose low 32 bits are 2, and the value 3 << 33 | 6, whose low 32 bits are 6. Cases of several
  // frames check what one frame leaves for the next.
  const FrameCase cases[] = {
      {"plain state", {StateFrame(Object(1, 3, Cell(42), IntBox::GetObjectTypeStatic()))}},
      {"numbers of two to four bytes",
       {AllocFrame(Entry(200, IntBox::GetObjectTypeStatic()) +
                   Entry(70000, IntBox::GetObjectTypeStatic())),
        StateFrame(Object(200, 300, Cell(70000), IntBox::GetObjectTypeStatic())),
        StateFrame(Object(70000, 2100000, Cell(16383), IntBox::GetObjectTypeStatic()))}},
      {"negative numbers", {StateFrame(Object(1, -1, Cell(-5), IntBox::GetObjectTypeStatic()))}},
      {"numbers past 32 bits",
       {StateFrame(Object(int64_t{1} << 32 | 2, 7, Int(100, int64_t{3} << 33 | 6),
                          IntBox::GetObjectTypeStatic()))}},
      {"varint of eleven bytes",
       {StateFrame(Key(1, 0) + std::string(10, '\x81') + '\x01' + Int(2, 1) +
                   Message(3, Cell(1)))}},
      {"ten-byte varint",
       {StateFrame(Key(1, 0) + tenBytes.substr(0, 9) + '\x7f' + Int(2, 1) + Message(3, Cell(1)) +
                   Int(4, 5))}},
      {"tag not in its shortest form",
       {StateFrame("\x88\x00\x02" + Int(2, 1) + Message(3, Cell(8)) + Int(4, 5))}},
      {"fields out of order",
       {StateFrame(Int(4, 5) + Message(3, Cell(11)) + Int(2, 9) + Int(1, 3))}},
      {"id twice", {StateFrame(Int(1, 1) + Object(2, 4, Cell(12), IntBox::GetObjectTypeStatic()))}},
      {"cell twice",
       {StateFrame(Object(1, 2, Cell(1), IntBox::GetObjectTypeStatic()) + Message(3, Cell(2)))}},
      {"unknown field in the state",
       {StateFrame(Object(1, 2, Cell(3), IntBox::GetObjectTypeStatic()) + Int(9, 1))}},
      {"unknown field in the envelope",
       {StateFrame(Object(1, 2, Cell(3), IntBox::GetObjectTypeStatic())) + Int(2, 10)}},
      {"envelope fields reversed",
       {Message(tp::UpdateObject::kExtensionFieldNumber,
                Message(1, Object(1, 2, Cell(3), IntBox::GetObjectTypeStatic()))) +
        Int(1, tp::Update::UpdateObject)}},
      {"state without id", {StateFrame(Int(2, 1) + Message(3, Cell(1)) + Int(4, 5))}},
      {"state without stamp", {StateFrame(Int(1, 1) + Message(3, Cell(1)) + Int(4, 5))}},
      {"state without cell", {StateFrame(Int(1, 1) + Int(2, 1) + Int(4, 5))}},
      {"state without type", {StateFrame(Int(1, 1) + Int(2, 1) + Message(3, Cell(1)))}},
      {"envelope without state",
       {Int(1, tp::Update::UpdateObject) + Message(tp::UpdateObject::kExtensionFieldNumber, "")}},
      {"envelope without type",
       {Message(tp::UpdateObject::kExtensionFieldNumber, Message(1, Object(1, 2, Cell(3), 5)))}},
      {"unknown type",
       {Int(1, 42) +
        Message(tp::UpdateObject::kExtensionFieldNumber, Message(1, Object(1, 2, Cell(3), 5)))}},
      {"state under the removal type",
       {Int(1, tp::Update::RemoveObjects) +
        Message(tp::UpdateObject::kExtensionFieldNumber, Message(1, Object(1, 2, Cell(3), 5)))}},
      {"state for an unknown id",
       {StateFrame(Object(99, 1, Cell(1), IntBox::GetObjectTypeStatic()))}},
      {"state of another type",
       {StateFrame(Object(1, 1, Cell(1), FlagBox::GetObjectTypeStatic()))}},
      {"integer as fixed32",
       {StateFrame(Object(1, 1, Fixed(100, uint32_t{7}), IntBox::GetObjectTypeStatic()))}},
      {"wide boolean",
       {StateFrame(Object(5, 1, Int(102, int64_t{1} << 40), FlagBox::GetObjectTypeStatic()))}},
      {"false boolean", {StateFrame(Object(5, 1, Int(102, 0), FlagBox::GetObjectTypeStatic()))}},
      {"float bits",
       {StateFrame(Object(6, 1, Fixed(103, uint32_t{0x7fc00001}), FloatBox::GetObjectTypeStatic())),
        StateFrame(Object(6, 2, Fixed(103, -1.5f), FloatBox::GetObjectTypeStatic()))}},
      {"double bits",
       {StateFrame(Object(7, 1, Fixed(128, uint64_t{0xfff0000000000001}),
                          DoubleBox::GetObjectTypeStatic())),
        StateFrame(Object(7, 2, Fixed(128, 2.25), DoubleBox::GetObjectTypeStatic()))}},
      {"cut fixed cell",
       {StateFrame(Object(7, 1, Key(128, 1) + "\x01\x02", DoubleBox::GetObjectTypeStatic()))}},
      {"reference",
       {StateFrame(Object(8, 1, Int(8, 3), RegionRefBox::GetObjectTypeStatic())),
        StateFrame(Object(8, 1, Int(8, 0), RegionRefBox::GetObjectTypeStatic()))}},
      {"cell of two extensions",
       {StateFrame(Object(1, 1, Cell(4) + Int(102, 1), IntBox::GetObjectTypeStatic()))}},
      {"cell with its type number",
       {StateFrame(Object(1, 1, Int(1, 7) + Cell(4), IntBox::GetObjectTypeStatic()))}},
      {"same extension twice",
       {StateFrame(Object(1, 1, Cell(4) + Cell(5), IntBox::GetObjectTypeStatic()))}},
      {"empty cell", {StateFrame(Object(1, 1, "", IntBox::GetObjectTypeStatic()))}},
      {"zero tag in the cell",
       {StateFrame(Object(1, 1, Cell(4) + '\0', IntBox::GetObjectTypeStatic()))}},
      {"end-group tag in the cell",
       {StateFrame(Object(1, 1, Cell(4) + Key(5, 4), IntBox::GetObjectTypeStatic()))}},
      {"set update",
       {StateFrame(Object(4, 1, Message(4, Message(3, Cell(9)) + Message(3, Cell(10))),
                          NumberSet::GetObjectTypeStatic()))}},
      {"map entry without key",
       {StateFrame(Object(4, 1, Message(5, Message(3, Message(2, Cell(1)))),
                          NumberSet::GetObjectTypeStatic()))}},
      {"length past the cell",
       {StateFrame(Int(1, 1) + Int(2, 1) + Key(3, 2) + Varint(40) + Cell(1))}},
      {"trailing zero byte",
       {StateFrame(Object(1, 2, Cell(3), IntBox::GetObjectTypeStatic())) + '\0'}},
      {"transforms as a server writes them",
       {TransformFrame(1, Placed(1.5, 0.75)), TransformFrame(2, Placed(-8, 1))}},
      {"transform without scale after one with",
       {TransformFrame(1, Placed(1, 1)),
        TransformFrame(2, Doubles(1, {4, 5, 6}) + Doubles(2, {0, 0, 0, 1}))}},
      {"transform of reversed parts",
       {TransformFrame(1,
                       Doubles(2, {0, 0, 0, 1}) + Doubles(1, {4, 5, 6}) + Doubles(3, {2, 2, 2}))}},
      {"transform point of reversed fields",
       {TransformFrame(1, Message(1, Fixed(3, 1.0) + Fixed(2, 2.0) + Fixed(1, 3.0)) +
                              Doubles(2, {0, 0, 0, 1}) + Doubles(3, {1, 1, 1}))}},
      {"transform point without its z",
       {TransformFrame(1, Doubles(1, {4, 5}) + Doubles(2, {0, 0, 0, 1}) + Doubles(3, {1, 1, 1}))}},
      {"transform point of four fields",
       {TransformFrame(
           1, Doubles(1, {4, 5, 6, 7}) + Doubles(2, {0, 0, 0, 1}) + Doubles(3, {1, 1, 1}))}},
      {"transform point as floats",
       {TransformFrame(1, Message(1, Fixed(1, 1.0f) + Fixed(2, 2.0f) + Fixed(3, 3.0f)) +
                              Doubles(2, {0, 0, 0, 1}) + Doubles(3, {1, 1, 1}))}},
      {"transform with an unknown field", {TransformFrame(1, Placed(1, 1) + Int(4, 1))}},
      {"transform part twice", {TransformFrame(1, Placed(1, 1) + Doubles(1, {7, 8, 9}))}},
      {"transform cut short", {TransformFrame(1, Placed(1, 1).substr(0, 60))}},
      {"transform NaN bits",
       {TransformFrame(1, Doubles(1, {std::numeric_limits<double>::quiet_NaN(), -0.0, 1e308}) +
                              Doubles(2, {0, 0, 0, 1}) + Doubles(3, {1, 1, 1}))}},
      {"transform after another cell",
       {TransformFrame(1, Placed(1, 1)),
        StateFrame(Object(9, 2, Cell(4) + TransformCell(Placed(2, 1)),
                          TransformBox::GetObjectTypeStatic()))}},
      {"removals", {RemoveFrame(Int(1, 1) + Int(1, 2))}},
      {"packed removals", {RemoveFrame(Message(1, Varint(1) + Varint(2)))}},
      {"removal of an unknown id", {RemoveFrame(Int(1, 77))}},
      {"removal twice", {RemoveFrame(Int(1, 3)), RemoveFrame(Int(1, 3))}},
      {"removal of an id past 32 bits", {RemoveFrame(Int(1, int64_t{1} << 32 | 3))}},
      {"empty removal list", {RemoveFrame("")}},
      {"empty alloc list", {AllocFrame("")}},
      {"alloc",
       {AllocFrame(Entry(20, IntBox::GetObjectTypeStatic()) +
                   Entry(21, FlagBox::GetObjectTypeStatic())),
        StateFrame(Object(21, 1, Int(102, 1), FlagBox::GetObjectTypeStatic()))}},
      {"alloc entry fields reversed",
       {AllocFrame(Message(1, Int(2, IntBox::GetObjectTypeStatic()) + Int(1, 22)))}},
      {"alloc entry without type", {AllocFrame(Message(1, Int(1, 23)))}},
      {"alloc entry without id", {AllocFrame(Message(1, Int(2, IntBox::GetObjectTypeStatic())))}},
      {"alloc entry with an unknown field",
       {AllocFrame(Message(1, Int(1, 24) + Int(2, IntBox::GetObjectTypeStatic()) + Int(3, 0)))}},
      {"alloc id twice in an entry",
       {AllocFrame(Message(1, Int(1, 25) + Int(1, 26) + Int(2, IntBox::GetObjectTypeStatic())))}},
      {"alloc of an id held already",
       {AllocFrame(Entry(30, IntBox::GetObjectTypeStatic()) +
                   Entry(1, IntBox::GetObjectTypeStatic()))}},
      {"end of update", {Int(1, tp::Update::EndUpdate)}},
      {"objects info",
       {Int(1, tp::Update::UpdateObjectsInfo) + Message(123, Int(1, 3) + Int(2, 0))}},
      {"no handler for the type",
       {Int(1, tp::Update::CommandReply) + Message(103, Int(1, 1) + Message(2, "x"))}},
      {"empty frame", {""}},
  };
  veldrin::testing::LogFile log;
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh replicas and fresh messages for each case, so that cases can use the same ids and be
    // added or reordered freely. The pair is destroyed at the end of the step, which frees the
    // store numbers for the next one.
    Comparison compare;
    compare.Feed({SetupFrame()});
    compare.Feed(c.frames);
    // The same outcome is not enough: a frame that fails partway may already have changed one of
    // the stores.
    compare.ExpectSameStores();
  }
}

// A set's cell holding sets' cells, `levels` deep, around a number or
// around a selection (one message more): two levels of nesting per set and
// one for the selection, so that every depth around protobuf's limit is met.
std::string NestedCell(int levels, bool selection) {
  std::string cell = selection ? Message(203, Int(7, 1)) : Cell(1);
  // Each step adds two messages, the element and the set around it. With the envelope's body, the
  // object's state and the outer cell, that makes 2 * levels + 3 messages below the update, and
  // one more with a selection.
  for (int i = 0; i < levels; ++i) cell = Message(4, Message(3, cell));
  return cell;
}

TEST(UpdateFrameTest, NestingCutsOffAtTheSameDepth) {
  std::vector<std::string> outcomes;
  veldrin::testing::LogFile log;
  // The depths run from 91, for 44 levels and no selection, to 104, for 50 levels with one, and no
  // depth between is skipped. Protobuf's usual limit of 100 lies inside that range.
  for (int levels = 44; levels <= 50; ++levels) {
    for (bool selection : {false, true}) {
      SCOPED_TRACE("levels " + std::to_string(levels) + (selection ? " and a selection" : ""));
      Comparison compare;
      compare.Feed({SetupFrame()});
      const std::string frame =
          StateFrame(Object(4, 1, NestedCell(levels, selection), NumberSet::GetObjectTypeStatic()));
      // Calls the two readers directly instead of through Feed, because the outcomes are needed
      // again after the loop.
      outcomes.push_back(ReadByFrame(compare.byFrame, compare.frame, frame));
      EXPECT_EQ(outcomes.back(), ReadByProtobuf(compare.byProtobuf, compare.update, frame));
      compare.ExpectSameStores();
    }
  }
  // The range covers both sides of the limit.
  EXPECT_EQ(outcomes.front(), "applied");
  EXPECT_EQ(outcomes.back(), "dropped");
}

TEST(UpdateFrameTest, CutAndDamagedStreamedFramesEndAsProtobufsParseEnds) {
  StreamedStore streamed;
  const std::vector<std::string> frames = streamed.Frames();
  // The failed checks' lines go here rather than to the console.
  veldrin::testing::LogFile log;
  Comparison compare;
  // The whole stream goes in first, so the objects exist and a damaged frame that still parses has
  // something to change.
  compare.Feed(frames);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    std::vector<std::string> cut;
    // Takes every proper beginning of the frame, from the empty one up to one byte short of the
    // whole.
    for (size_t size = 0; size < frames[i].size(); ++size) cut.push_back(frames[i].substr(0, size));
    compare.Feed(cut);
  }
  // The seed is fixed and the generator's sequence is set by the standard, so a failing round
  // comes back on the next run. Using its numbers directly keeps that true across libraries, which
  // a standard distribution would not.
  std::mt19937 random(20);
  std::vector<std::string> damaged;
  for (int round = 0; round < 4000; ++round) {
    std::string bytes = frames[random() % frames.size()];
    // An empty frame has no byte to overwrite, and the remainder by its size below would divide by
    // zero.
    if (bytes.empty()) continue;
    // Overwrites one to three bytes. Two of them may fall on the same place, and a new byte may
    // equal the old one, so a few frames can stay whole.
    for (int flips = 1 + int(random() % 3); flips > 0; --flips)
      bytes[random() % bytes.size()] = char(random());
    damaged.push_back(bytes);
  }
  // Both replicas carry their state through all cut and damaged frames, so a difference left by
  // one of them can still show in the comparison at the end.
  compare.Feed(damaged);
  compare.ExpectSameStores();
}

}  // namespace
}  // namespace veldrin::dm
