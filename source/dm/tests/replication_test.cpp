// A server store streamed over a loopback TCP connection into a client
// store, through many rounds of random changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "csg/point.h"
#include "csg/region.h"
#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/receiver.h"
#include "dm/record.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "dm/store.h"
#include "dm/streamer.h"
#include "dm/tests/receiver_handler.h"
#include "dm/tests/wire.h"
#include "lib/json/node.h"
#include "protocols/store.pb.h"
#include "protocols/update_dispatch.h"

namespace veldrin::dm {
namespace {

using testing::Wire;

using IntBox = Boxed<int, 5>;
using RegionBox = Boxed<csg::Region3i, 1024>;
using JsonBox = Boxed<json::Node, 1027>;
using NumberSet = Set<int>;
using LinkMap = Map<std::string, SharedJsonBox>;
using TileMap = Map<csg::Point3i, SharedRegion3iBox, csg::Point3i::Hash>;

// A record of a text, sets and maps of plain values and of shared boxes.
class Sheet : public Record {
 public:
  // Also the key under which RegisterAllocators registers this class, so it must differ from the
  // types registered beside it.
  static constexpr ObjectType kType = 3101;
  static constexpr int GetObjectTypeStatic() { return kType; }
  static constexpr const char* GetObjectClassNameStatic() { return "record"; }
  ObjectType GetObjectType() const override { return kType; }
  // Must equal the number of AddRecordField calls below: a new field needs its own call there and
  // a higher count here.
  int GetRecordFieldCount() const override { return 5; }
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("name", name, fieldCount);
    AddRecordField("tags", tags, fieldCount);
    AddRecordField("documents", documents, fieldCount);
    AddRecordField("notes", notes, fieldCount);
    AddRecordField("tiles", tiles, fieldCount);
  }

  Boxed<std::string, 5> name;
  Set<std::string> tags;
  Set<SharedJsonBox> documents;
  Map<int, std::string> notes;
  TileMap tiles;
};

// Runs on both the server and the client store, so the two know the same six types. A kind added
// to Create needs its allocator here too.
void RegisterAllocators(Store& store) {
  store.RegisterAllocator(IntBox::GetObjectTypeStatic(), [] { return std::make_shared<IntBox>(); });
  store.RegisterAllocator(RegionBox::GetObjectTypeStatic(),
                          [] { return std::make_shared<RegionBox>(); });
  store.RegisterAllocator(JsonBox::GetObjectTypeStatic(),
                          [] { return std::make_shared<JsonBox>(); });
  store.RegisterAllocator(NumberSet::GetObjectTypeStatic(),
                          [] { return std::make_shared<NumberSet>(); });
  store.RegisterAllocator(LinkMap::GetObjectTypeStatic(),
                          [] { return std::make_shared<LinkMap>(); });
  store.RegisterAllocator(Sheet::kType, [] { return std::make_shared<Sheet>(); });
}

// Asks for changes since the lowest stamp an int32_t can hold. No object's stamp can lie below it,
// so the list covers the whole store and not just recent changes.
std::vector<ObjectId> AllIds(const Store& store) {
  return store.GetModifiedObjects(std::numeric_limits<int32_t>::min());
}

// The replicated state of an object, independent of element order, which
// a replica need not share.
std::string CanonicalState(const Object& obj) {
  // Saves the object into a cell, sorts the additions of a set or map in it, and returns the
  // bytes. A set saved as 3, 1 on one side and 1, 3 on the other gives the same string. Only the
  // cell's own additions are sorted, and nothing nested deeper is reordered.
  Protocol::Value cell;
  obj.SaveValue(Replication, &cell);
  // Byte order means nothing as a ranking of values. It only has to put equal elements in the same
  // place on both sides.
  const auto byBytes = [](const auto& a, const auto& b) {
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
  return cell.SerializeAsString();
}

class ReplicationTest : public ::testing::Test {
 protected:
  ReplicationTest() {
    RegisterAllocators(server_);
    RegisterAllocators(client_);
  }

  // Kept out of the constructor so that a test can choose whether the store is empty or already
  // filled when the streamer joins. It must run before Sync, which uses streamer_ without a check.
  void StartStreamer() {
    streamer_ = std::make_unique<Streamer>(server_, 1000, wire_.GetSendQueue());
  }

  // One update: the streamer's messages, delivered and applied.
  void Sync() {
    // The flush comes first because it puts the messages on the wire that Deliver then hands back.
    // The handler lives for one update, while receiver_ stays the same through the whole test.
    streamer_->Flush();
    testing::ReceiverHandler side(receiver_);
    for (const Wire::Update& update : wire_.Deliver())
      EXPECT_TRUE(protocol::DispatchUpdate(update, side));
  }

  // Compares ids, then types, then states. The id lists must match first, because the loop
  // dereferences what both stores return for each id. An ASSERT leaves only this method, so a
  // caller that wants to stop has to look at HasFailure itself.
  void ExpectReplica() {
    const std::vector<ObjectId> ids = AllIds(server_);
    ASSERT_EQ(AllIds(client_), ids);
    for (ObjectId id : ids) {
      SCOPED_TRACE("object " + std::to_string(id));
      const Object* original = server_.FetchStaticObject(id);
      const Object* replica = client_.FetchStaticObject(id);
      ASSERT_EQ(replica->GetObjectType(), original->GetObjectType());
      EXPECT_EQ(CanonicalState(*replica), CanonicalState(*original));
    }
  }

  // Draws from 0 to below - 1, as the distribution includes both ends: Random(6) gives 0 to 5.
  // `below` must be at least 1, so callers that draw an index check for an empty list first.
  int Random(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

  // A new object of a random kind with a random value.
  std::shared_ptr<Object> Create() {
    // Only the kind is drawn here. The value comes from the Change that each caller runs on the
    // new object right afterwards.
    switch (Random(6)) {
      case 0:
        return server_.AllocObject<IntBox>();
      case 1:
        return server_.AllocObject<RegionBox>();
      case 2:
        return server_.AllocObject<JsonBox>();
      case 3:
        return server_.AllocObject<NumberSet>();
      case 4:
        return server_.AllocObject<LinkMap>();
      default:
        return server_.AllocObject<Sheet>();
    }
  }

  void Change(Object& obj) {
    // The dynamic type picks the kind of change. A call may leave the object as it was, for
    // instance a link map while no document is live.
    if (auto* number = dynamic_cast<IntBox*>(&obj)) {
      number->Set(Random(1000));
    } else if (auto* region = dynamic_cast<RegionBox*>(&obj)) {
      region->Modify([this](csg::Region3i& r) {
        // Adds a bar one to three cells long in x and one cell thick. With min (4, 7, 2) and a
        // draw of 2, the other corner is (7, 8, 3).
        const csg::Point3i min(Random(20), Random(20), Random(20));
        r.Add(csg::Cube3i(min, min + csg::Point3i(1 + Random(3), 1, 1)));
      });
    } else if (auto* document = dynamic_cast<JsonBox*>(&obj)) {
      document->Modify([this](json::Node& node) {
        // Just four names, n0 to n3, so later rounds overwrite old entries as well as adding new
        // ones.
        node.Set<int>("n" + std::to_string(Random(4)), Random(100));
      });
    } else if (auto* numbers = dynamic_cast<NumberSet*>(&obj)) {
      // Eight possible numbers keep the set small, so removals come up about as readily as
      // insertions.
      Toggle(*numbers, Random(8));
    } else if (auto* links = dynamic_cast<LinkMap*>(&obj)) {
      // Null when no document is live. The check below then skips the change, so the map gets only
      // real boxes.
      const SharedJsonBox document = AnyLive<JsonBox>();
      if (document) ToggleKey(*links, std::string(1, char('k' + Random(5))), document);
    } else if (auto* sheet = dynamic_cast<Sheet*>(&obj)) {
      ChangeSheet(*sheet);
    }
  }

  // A live object of class T, or null.
  template <typename T>
  std::shared_ptr<T> AnyLive() {
    // Gathers the matching objects first and then draws among them, so each is equally likely. The
    // result shares ownership: once stored in a map, the object outlives its removal from live_.
    std::vector<std::shared_ptr<T>> found;
    for (const auto& obj : live_) {
      if (auto typed = std::dynamic_pointer_cast<T>(obj)) found.push_back(typed);
    }
    return found.empty() ? nullptr : found[size_t(Random(int(found.size())))];
  }

  // Removes a present key now and then, otherwise gives it `value`.
  template <typename M>
  void ToggleKey(M& map, const typename M::Key& key, const typename M::Value& value) {
    // The coin is tossed only for a key that is present. An absent key is always added, and a
    // present one is removed half the time and otherwise added again with the new value.
    if (map.Contains(key) && Random(2) == 0) {
      map.Remove(key);
    } else {
      map.Add(key, value);
    }
  }

  // Takes the element out when it is there, puts it in otherwise.
  template <typename T>
  void Toggle(Set<T>& set, const T& element) {
    if (set.Contains(element)) {
      set.Remove(element);
    } else {
      set.Insert(element);
    }
  }

  // Touches one of the five fields per call, so an update can carry a sheet of which only a part
  // has changed.
  void ChangeSheet(Sheet& sheet) {
    switch (Random(5)) {
      case 0:
        sheet.name.Set("sheet " + std::to_string(Random(100)));
        break;
      case 1:
        Toggle(sheet.tags, std::string(1, char('a' + Random(6))));
        break;
      case 2:
        ToggleKey(sheet.notes, Random(5), "note " + std::to_string(Random(100)));
        break;
      case 3: {
        const SharedRegion3iBox region = AnyLive<RegionBox>();
        // Nine possible keys, as y stays 0 and x and z run from 0 to 2. Repeated draws therefore
        // meet tiles that are already there.
        if (region) ToggleKey(sheet.tiles, csg::Point3i(Random(3), 0, Random(3)), region);
        break;
      }
      default: {
        // A document of the store, which the set then keeps alive.
        std::vector<SharedJsonBox> documents;
        for (const auto& obj : live_) {
          if (auto document = std::dynamic_pointer_cast<JsonBox>(obj))
            documents.push_back(document);
        }
        // A document that DestroyAny has dropped may live on only through this set and is then no
        // longer in live_. Without this line such a document could not be drawn and taken out
        // again. One found in both places is listed twice and is merely likelier to be drawn.
        for (const SharedJsonBox& held : sheet.documents) documents.push_back(held);
        if (!documents.empty())
          Toggle(sheet.documents, documents[size_t(Random(int(documents.size())))]);
      }
    }
  }

  void ChangeAny() {
    if (!live_.empty()) Change(*live_[size_t(Random(int(live_.size())))]);
  }

  void DestroyAny() {
    if (live_.empty()) return;
    const size_t victim = size_t(Random(int(live_.size())));
    // The last object fills the gap, so the order of live_ is not kept. Only this reference goes:
    // an object still held by a map or a set stays in the store, and the client must keep it too.
    live_[victim] = live_.back();
    live_.pop_back();
  }

  // One round of changes between two updates.
  void RunRound() {
    // Two draws in six add a live object and two remove one, so the population wanders instead of
    // growing with each round.
    for (int step = 0; step < 30; ++step) {
      switch (Random(6)) {
        case 0:
        case 1: {
          live_.push_back(Create());
          Change(*live_.back());
          break;
        }
        case 2:
          ChangeAny();
          break;
        case 3:
          DestroyAny();
          break;
        case 4: {
          // Born and gone between two updates.
          std::shared_ptr<Object> brief = Create();
          Change(*brief);
          break;
        }
        default:
          // Changed, then gone: the client must still lose it.
          ChangeAny();
          // The victim is drawn anew, so it need not be the object that was just changed.
          DestroyAny();
      }
    }
  }

  // Members are destroyed in reverse order: live_ lets go of its objects while both stores, the
  // wire and the streamer still exist. The stores must stay declared ahead of the members that
  // refer to them.
  Store server_{1, "game"};
  Store client_{2, "game"};
  Wire wire_;
  std::unique_ptr<Streamer> streamer_;
  Receiver receiver_{client_};
  std::vector<std::shared_ptr<Object>> live_;
  // The fixed seed makes a failing round come back on the next run. The standard leaves the
  // distribution's algorithm open, so another standard library may produce a different sequence.
  std::mt19937 random_{20261221};
};

TEST_F(ReplicationTest, TheClientStoreEqualsTheServerStoreAfterEveryUpdate) {
  // The streamer joins while the store is still empty, so the client learns of each object through
  // ordinary updates.
  StartStreamer();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunRound();
    Sync();
    ExpectReplica();
    // Stops at the first round that differs, as later rounds would only repeat the damage and bury
    // its cause.
    if (HasFailure()) return;
  }
}

TEST_F(ReplicationTest, AStreamerThatJoinsAPopulatedStoreSendsItWhole) {
  // These objects exist and have changed before there is a streamer, so the first Sync has to
  // carry them without having seen their changes happen.
  for (int i = 0; i < 50; ++i) {
    live_.push_back(Create());
    Change(*live_.back());
  }
  StartStreamer();
  Sync();
  ExpectReplica();
  // A further round shows that ordinary updates follow on correctly from the initial full one.
  RunRound();
  Sync();
  ExpectReplica();
}

}  // namespace
}  // namespace veldrin::dm
