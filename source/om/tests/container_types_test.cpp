// The data model's container types: the one list against the engine's table
// of them, and every listed type through its traces, a save file and the
// replication stream, with a real host and stores.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/static_string.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "csg/util.h"
#include "dm/boxed_trace.h"
#include "dm/boxed_trace_buffered.h"
#include "dm/map_trace.h"
#include "dm/map_trace_buffered.h"
#include "dm/receiver.h"
#include "dm/record.h"
#include "dm/record_trace.h"
#include "dm/set_trace.h"
#include "dm/set_trace_buffered.h"
#include "dm/store.h"
#include "dm/streamer.h"
#include "dm/tests/receiver_handler.h"
#include "dm/tests/wire.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/json/node.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/lua_maps.h"
#include "lib/marshall/tests/marshall_fixture.h"
#include "om/components/register_object_types.h"
#include "om/om_containers.h"
#include "protocols/store.pb.h"
#include "protocols/update_dispatch.h"

namespace veldrin::dm {
namespace {

namespace fs = std::filesystem;

// Holds the list of container types against a hand-written table, then puts every listed type to
// work in real stores. The list is included twice and its rows expand to a comma and a type, so a
// leading void has to come first and be dropped: Listed gets 56 types, Containers the 55 without
// the record. A Sheet has one field per type in Containers; the fixture's Make yields a value for
// a type and Fill stores it. The tests ask those fields for traces, or carry filled sheets to
// client_ by file or stream and compare saved cells.
template <typename Unused, typename... T>
using DropFirst = std::tuple<T...>;

// Every row of the list, the record included, in its order.
#define VELDRIN_LISTED_BOXED(T, N) , Boxed<T, N>
// Variadic because a map type has commas between its template arguments, which the preprocessor
// would otherwise take for separate macro arguments; __VA_ARGS__ joins them again.
#define VELDRIN_LISTED_MAP(...) , __VA_ARGS__
#define VELDRIN_LISTED_SET(T) , Set<T>
#define VELDRIN_DM_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_LUA_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_OM_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_DM_MAP VELDRIN_LISTED_MAP
#define VELDRIN_LUA_MAP VELDRIN_LISTED_MAP
#define VELDRIN_OM_MAP VELDRIN_LISTED_MAP
#define VELDRIN_DM_RECORD() , Record
#define VELDRIN_DM_SET VELDRIN_LISTED_SET
#define VELDRIN_OM_SET VELDRIN_LISTED_SET
using Listed = DropFirst<void
#include "dm/container_types.def"
                         >;

// The same without the record: the fields of a sheet.
#define VELDRIN_DM_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_LUA_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_OM_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_DM_MAP VELDRIN_LISTED_MAP
#define VELDRIN_LUA_MAP VELDRIN_LISTED_MAP
#define VELDRIN_OM_MAP VELDRIN_LISTED_MAP
#define VELDRIN_DM_SET VELDRIN_LISTED_SET
// VELDRIN_DM_RECORD gets no definition for this second inclusion, which is what leaves Record out
// of Containers.
#define VELDRIN_OM_SET VELDRIN_LISTED_SET
using Containers = DropFirst<void
#include "dm/container_types.def"
                             >;
#undef VELDRIN_LISTED_BOXED
#undef VELDRIN_LISTED_MAP
#undef VELDRIN_LISTED_SET

// The 56 types as the save-file and wire formats are written against, each
// spelt out in full.
using csg::Cube;
using csg::Point;
using csg::Region;
using StaticKey = core::StaticString;
using Expected = std::tuple<
    // Boxed values, 1 to 32.
    Boxed<int, 5>, Boxed<float, 5>, Boxed<double, 5>, Boxed<Cube<int, 3>, 5>,
    Boxed<Cube<double, 3>, 5>, Boxed<Point<int, 3>, 5>, Boxed<Point<double, 3>, 5>,
    Boxed<Region<int, 2>, 5>, Boxed<Region<int, 2>, 1023>, Boxed<Region<int, 3>, 5>,
    Boxed<Region<int, 3>, 1024>, Boxed<Region<double, 2>, 5>, Boxed<Region<double, 2>, 1025>,
    Boxed<Region<double, 3>, 5>, Boxed<Region<double, 3>, 1026>, Boxed<std::string, 5>,
    Boxed<std::shared_ptr<Boxed<Region<int, 2>, 1023>>, 5>,
    Boxed<std::shared_ptr<Boxed<Region<int, 3>, 1024>>, 5>,
    Boxed<std::shared_ptr<Boxed<Region<double, 2>, 1025>>, 5>,
    Boxed<std::shared_ptr<Boxed<Region<double, 3>, 1026>>, 5>,
    Boxed<std::shared_ptr<om::Entity>, 5>, Boxed<std::weak_ptr<om::Entity>, 5>,
    Boxed<std::weak_ptr<om::Mob>, 5>, Boxed<lua::DataObject, 5>, Boxed<json::Node, 5>,
    Boxed<json::Node, 1027>, Boxed<csg::Transform, 5>, Boxed<luabind::adl::object, 5>,
    Boxed<om::ModelLayer::Layer, 5>, Boxed<om::Mob::MobCollisionTypes, 5>,
    Boxed<om::RegionCollisionShape::RegionCollisionTypes, 5>, Boxed<bool, 5>,
    // Maps, 33 to 49.
    Map<int, std::shared_ptr<om::Effect>>, Map<int, std::weak_ptr<om::Entity>>,
    Map<int, luabind::adl::object>,
    Map<Point<int, 3>, std::shared_ptr<Boxed<Region<int, 3>, 1024>>, Point<int, 3>::Hash,
        NopKeyTransform<Point<int, 3>>>,
    Map<Point<double, 2>, luabind::adl::object, Point<double, 2>::Hash,
        NopKeyTransform<Point<double, 2>>>,
    Map<Point<double, 3>, std::shared_ptr<Boxed<Region<double, 3>, 1026>>, Point<double, 3>::Hash,
        csg::ToClosestIntTransform<3>>,
    Map<Point<double, 3>, luabind::adl::object, Point<double, 3>::Hash,
        NopKeyTransform<Point<double, 3>>>,
    Map<std::string, std::shared_ptr<om::Component>>,
    Map<std::string, std::shared_ptr<om::DataStore>>,
    Map<std::string, std::shared_ptr<om::ModelLayer>>, Map<std::string, std::shared_ptr<Object>>,
    Map<std::string, std::shared_ptr<om::Sensor>>, Map<std::string, std::weak_ptr<om::Entity>>,
    Map<std::string, om::Selection>, Map<std::string, luabind::adl::object>,
    Map<StaticKey, std::shared_ptr<om::Component>, StaticKey::Hash, StaticKey::ToStaticString>,
    Map<StaticKey, std::shared_ptr<om::DataStore>, StaticKey::Hash, StaticKey::ToStaticString>,
    // The record, 50.
    Record,
    // Sets, 51 to 56.
    Set<int>, Set<std::string>, Set<std::shared_ptr<Boxed<json::Node, 1027>>>,
    Set<std::shared_ptr<om::Effect>>, Set<std::shared_ptr<om::ModelLayer>>,
    Set<std::weak_ptr<om::Entity>>>;

// What GetObjectType reports for each row.
constexpr ObjectType kObjectTypes[] = {5,    5, 5, 5, 5, 5, 5, 5, 1023, 5, 1024, 5,    1025, 5,
                                       1026, 5, 5, 5, 5, 5, 5, 5, 5,    5, 5,    1027, 5,    5,
                                       5,    5, 5, 5, 2, 2, 2, 2, 2,    2, 2,    2,    2,    2,
                                       2,    2, 2, 2, 2, 2, 2, 3, 1,    1, 1,    1,    1,    1};

// Counted from 1, so the record sits at tuple index 49. RowOf steps over it: field 48, the last
// map, is row 49, while field 49, the first set, is row 51.
constexpr size_t kRecordRow = 50;

// A field's place in the list, counted from 1; the record has its own.
size_t RowOf(size_t field) { return field + 1 < kRecordRow ? field + 1 : field + 2; }

// Types are compared at compile time but the differing rows are gathered at run time, so a mistake
// in the list is reported as row numbers rather than as a compile error. Both arms of the
// conditional are void, as the comma fold needs an expression for matching rows too.
template <size_t... I>
std::vector<size_t> RowsUnlikeTheTable(std::index_sequence<I...>) {
  std::vector<size_t> rows;
  ((std::is_same_v<std::tuple_element_t<I, Listed>, std::tuple_element_t<I, Expected>>
        ? void()
        : rows.push_back(I + 1)),
   ...);
  return rows;
}

// The record as no class extends it.
class PlainRecord : public Record {
 public:
  // Registers no fields and leaves the count as it was. The class does not override GetObjectType,
  // so the id it reports is Record's own.
  void InitializeRecordFields(int&) override {}
};

template <typename M>
ObjectType TypeOfNew() {
  // Has to be decided at compile time: the other branch would construct a bare Record, where
  // PlainRecord is wanted.
  if constexpr (std::is_same_v<M, Record>) {
    return PlainRecord().GetObjectType();
  } else {
    return M().GetObjectType();
  }
}

template <size_t... I>
std::vector<ObjectType> ObjectTypes(std::index_sequence<I...>) {
  return {TypeOfNew<std::tuple_element_t<I, Listed>>()...};
}

TEST(ContainerTypes, TheListHoldsTheFiftySixTypesInTheirOrderWithTheirTypeIds) {
  // The sizes are checked first because the index sequence below is written as a plain 56; a
  // shorter list stops the build here with a clear reason.
  static_assert(std::tuple_size_v<Listed> == 56);
  static_assert(std::tuple_size_v<Expected> == 56);
  static_assert(std::is_same_v<std::tuple_element_t<kRecordRow - 1, Listed>, Record>);
  const auto rows = std::make_index_sequence<56>();
  EXPECT_EQ(RowsUnlikeTheTable(rows), std::vector<size_t>());
  EXPECT_EQ(ObjectTypes(rows),
            std::vector<ObjectType>(std::begin(kObjectTypes), std::end(kObjectTypes)));
}

// One container of every listed type but the record, which it is.
class Sheet : public Record {
 public:
  // An id that none of the rows in kObjectTypes reports, so a sheet cannot be mistaken for one of
  // its own fields.
  static constexpr ObjectType kType = 3301;
  static constexpr int GetObjectTypeStatic() { return kType; }
  static constexpr const char* GetObjectClassNameStatic() { return "record"; }
  ObjectType GetObjectType() const override { return kType; }
  int GetRecordFieldCount() const override { return std::tuple_size_v<Containers>; }
  // The comma fold visits the fields in tuple order, so the names run from "row 1" to "row 49" and
  // on from "row 51" to "row 56". A failure that names a field therefore names its place in the
  // list.
  void InitializeRecordFields(int& fieldCount) override {
    size_t field = 0;
    std::apply(
        [&](auto&... each) {
          (AddRecordField(("row " + std::to_string(RowOf(field++))).c_str(), each, fieldCount),
           ...);
        },
        fields);
  }

  Containers fields;
};

// Empty, so an overload of Make can be chosen by the type wanted without constructing a value of
// that type first.
template <typename T>
struct Tag {};

// The trace classes a container's kind makes, by the one rule for each.
template <typename M>
struct TraceClasses;
// The primary template is declared without a body, so a row of a kind that has no specialization
// here fails to compile instead of going unchecked.
template <typename T, int N>
struct TraceClasses<Boxed<T, N>> {
  using Sync = BoxedTraceSync<Boxed<T, N>>;
  using Buffered = BoxedTraceBuffered<Boxed<T, N>>;
};
// All four arguments are passed on, since maps that differ in just the hash or the key transform
// are distinct types with distinct trace classes.
template <typename K, typename V, typename H, typename X>
struct TraceClasses<Map<K, V, H, X>> {
  using Sync = MapTraceSync<Map<K, V, H, X>>;
  using Buffered = MapTraceBuffered<Map<K, V, H, X>>;
};
// Matches Record itself and not classes derived from it, so a caller with a derived object must
// cast it to Record first.
template <>
struct TraceClasses<Record> {
  using Sync = RecordTraceSync<Record>;
  using Buffered = RecordTraceBuffered<Record>;
};
template <typename T>
struct TraceClasses<Set<T>> {
  using Sync = SetTraceSync<Set<T>>;
  using Buffered = SetTraceBuffered<Set<T>>;
};

// The trace categories of the server's store.
constexpr int kSync = 0;
constexpr int kBuffered = 1;

// store_ from the base fixture plays the server and client_ the store that loads or receives. Both
// get the same registrations, as objects made in one have to be created again in the other.
class ContainerTypesTest : public marshall::testing::MarshallTest {
 protected:
  void SetUp() override {
    MarshallTest::SetUp();
    client_ = std::make_unique<Store>(2, "game");
    // Some rows hold Lua objects, so the client store is given an interpreter as well, the same
    // callback thread the host uses.
    client_->SetInterpreter(host_->GetCallbackThread());
    for (Store* store : {store_.get(), client_.get()}) {
      om::RegisterObjectTypes(*store);
      store->RegisterAllocator<Sheet>();
    }
    // Made here and not at its declaration because its constructor takes the store, which exists
    // once the base SetUp has run; sync_ needs no store.
    buffered_ = std::make_shared<TracerBuffered>("buffered", *store_);
    store_->AddTracer(sync_, kSync);
    store_->AddTracer(buffered_, kBuffered);
  }
  // The held objects and the buffered tracer belong to store_, so they are let go before the base
  // class takes its stores down.
  void TearDown() override {
    held_.clear();
    buffered_.reset();
    client_.reset();
    MarshallTest::TearDown();
  }

  // One value of each type, unlike the type's default; the objects it
  // refers to live in the server's store as long as the test.
  int Make(Tag<int>) { return 7; }
  float Make(Tag<float>) { return 0.5f; }
  double Make(Tag<double>) { return 2.25; }
  bool Make(Tag<bool>) { return true; }
  // The length is given because construction from a plain literal would stop at the zero byte: 6
  // characters, the zero and 4 more make 11. A load that cut the text there would save back just
  // "quarry" and fail the cell comparison.
  std::string Make(Tag<std::string>) { return std::string("quarry\0deep", 11); }
  core::StaticString Make(Tag<core::StaticString>) { return core::StaticString("quarry"); }
  csg::Point3i Make(Tag<csg::Point3i>) { return csg::Point3i(1, -2, 3); }
  csg::Point2 Make(Tag<csg::Point2>) { return csg::Point2(0.5, -1); }
  csg::Point3 Make(Tag<csg::Point3>) { return csg::Point3(1.5, 2, -3); }
  csg::Cube3i Make(Tag<csg::Cube3i>) {
    return csg::Cube3i(csg::Point3i(0, 0, 0), Make(Tag<csg::Point3i>()));
  }
  csg::Cube3 Make(Tag<csg::Cube3>) {
    return csg::Cube3(csg::Point3(0, 0, 0), Make(Tag<csg::Point3>()));
  }
  // Built from P::one so that one body serves two and three dimensions and both scalar types: the
  // cube runs two units from P() along each axis.
  template <typename S, int D>
  csg::Region<S, D> Make(Tag<csg::Region<S, D>>) {
    using P = csg::Point<S, D>;
    csg::Region<S, D> region;
    region.Add(csg::Cube<S, D>(P(), P() + P::one + P::one));
    return region;
  }
  csg::Transform Make(Tag<csg::Transform>) {
    csg::Transform transform;
    transform.position = csg::Point3(1, 2, 3);
    return transform;
  }
  json::Node Make(Tag<json::Node>) {
    json::Node node;
    std::string error;
    // An expectation and not an assertion, since gtest's fatal assertions cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(json::Node::Parse(R"({"depth": 12, "name": "quarry"})", node, error)) << error;
    return node;
  }
  lua::DataObject Make(Tag<lua::DataObject>) { return lua::DataObject(Eval("{depth = 12}")); }
  luabind::adl::object Make(Tag<luabind::adl::object>) { return Eval("'quarry'"); }
  om::ModelLayer::Layer Make(Tag<om::ModelLayer::Layer>) { return om::ModelLayer::ARMOR; }
  om::Mob::MobCollisionTypes Make(Tag<om::Mob::MobCollisionTypes>) { return om::Mob::TITAN; }
  om::RegionCollisionShape::RegionCollisionTypes Make(
      Tag<om::RegionCollisionShape::RegionCollisionTypes>) {
    return om::RegionCollisionShape::PLATFORM;
  }
  om::Selection Make(Tag<om::Selection>) {
    om::Selection selection;
    selection.SetString("gold");
    return selection;
  }
  // The object keeps its default value; the reference to it is what makes the field differ from an
  // untouched one. held_ owns it from here on.
  template <typename X>
  std::shared_ptr<X> Make(Tag<std::shared_ptr<X>>) {
    const auto object = store_->AllocObject<X>();
    held_.push_back(object);
    return object;
  }
  // Being no template, this overload is preferred to the one above, which would try to allocate a
  // plain Object. A region box stands in for it; the next overload does the same for Component
  // with a Mob.
  std::shared_ptr<Object> Make(Tag<std::shared_ptr<Object>>) {
    return Make(Tag<SharedRegion3Box>());
  }
  std::shared_ptr<om::Component> Make(Tag<std::shared_ptr<om::Component>>) {
    return Make(Tag<std::shared_ptr<om::Mob>>());
  }
  // The shared pointer returned by the inner call is a temporary. Without the copy in held_ the
  // weak pointer would have expired before it reached its container.
  template <typename X>
  std::weak_ptr<X> Make(Tag<std::weak_ptr<X>>) {
    return Make(Tag<std::shared_ptr<X>>());
  }

  template <typename T, int N>
  void Fill(Boxed<T, N>& box) {
    box.Set(Make(Tag<T>()));
  }
  // One entry is enough, as an untouched map is empty and so already differs.
  template <typename K, typename V, typename H, typename X>
  void Fill(Map<K, V, H, X>& map) {
    map.Add(Make(Tag<K>()), Make(Tag<V>()));
  }
  template <typename T>
  void Fill(Set<T>& set) {
    set.Insert(Make(Tag<T>()));
  }
  // Picks the matching overload above for each field. Calling it for two sheets makes new
  // referenced objects for both, so the sheets share none.
  void Fill(Sheet& sheet) {
    std::apply([this](auto&... each) { (Fill(each), ...); }, sheet.fields);
  }

  // The value cell of an object as its store saves it.
  static std::string CellOf(const Store& store, ObjectId id) {
    std::string error;
    Protocol::Object saved;
    EXPECT_TRUE(saved.ParseFromString(store.SaveObject(id, error))) << error;
    // The value part alone is returned, so whatever else the saved message carries has no say in
    // the comparison.
    return saved.value().SerializeAsString();
  }

  // Each field of `other` (a load or a replica of `sheet`) holds the cell
  // of the field of `sheet`, which differs from that of an untouched sheet.
  void ExpectSameCells(const Sheet& sheet, const Store& store) {
    // Looked up by the same id, which both a load and the replication are expected to preserve.
    const auto other = store.FetchObject<Sheet>(sheet.GetObjectId());
    ASSERT_TRUE(other);
    const auto untouched = store_->AllocObject<Sheet>();
    ASSERT_EQ(other->GetFields().size(), sheet.GetFields().size());
    for (size_t i = 0; i < sheet.GetFields().size(); ++i) {
      const Record::Field& field = sheet.GetFields()[i];
      SCOPED_TRACE(field.name.c_str());
      EXPECT_EQ(other->GetFields()[i].name, field.name);
      const std::string cell = CellOf(*store_, field.id);
      // Without this check a type whose Fill changed nothing, or whose value is not saved at all,
      // would pass by comparing two defaults.
      EXPECT_NE(cell, CellOf(*store_, untouched->GetFields()[i].id));
      EXPECT_EQ(CellOf(store, other->GetFields()[i].id), cell);
    }
  }

  std::shared_ptr<TracerSync> sync_ = std::make_shared<TracerSync>("sync");
  std::shared_ptr<TracerBuffered> buffered_;
  std::unique_ptr<Store> client_;
  std::vector<std::shared_ptr<Object>> held_;
};

// Asks for traces in three ways: TraceChanges with a category, TraceObjectChanges with a tracer,
// and TraceObjectChanges with a category. All must give the class of the container's kind.
template <typename M>
void ExpectTraceClasses(M& object, Tracer& sync, Tracer& buffered, size_t row) {
  SCOPED_TRACE("row " + std::to_string(row));
  using Sync = typename TraceClasses<M>::Sync;
  using Buffered = typename TraceClasses<M>::Buffered;
  const auto bySync = object.TraceChanges("test", kSync);
  const auto byBuffered = object.TraceChanges("test", kBuffered);
  EXPECT_TRUE(dynamic_cast<Sync*>(bySync.get()));
  EXPECT_TRUE(dynamic_cast<Buffered*>(byBuffered.get()));
  EXPECT_TRUE(dynamic_cast<Sync*>(object.TraceObjectChanges("test", sync).get()));
  EXPECT_TRUE(dynamic_cast<Buffered*>(object.TraceObjectChanges("test", buffered).get()));
  const auto byCategory = object.TraceObjectChanges("test", kSync);
  EXPECT_TRUE(dynamic_cast<Sync*>(byCategory.get()));
  // bySync is still held, so its address cannot have been reused: differing pointers mean that the
  // second request made a new trace.
  EXPECT_NE(byCategory.get(), bySync.get());
}

TEST_F(ContainerTypesTest, EveryTypeMakesTheTracesOfItsKindForEitherKindOfTracer) {
  const auto sheet = store_->AllocObject<Sheet>();
  size_t field = 0;
  std::apply(
      [&](auto&... each) { (ExpectTraceClasses(each, *sync_, *buffered_, RowOf(field++)), ...); },
      sheet->fields);
  // The cast is needed because TraceClasses has a specialization for Record and none for Sheet.
  ExpectTraceClasses(static_cast<Record&>(*sheet), *sync_, *buffered_, kRecordRow);

  // Classes derived from a listed type are traced as it.
  NumberMap numbers;
  // This map is a local variable and not made by AllocObject, so it gets its id and store by hand
  // and is registered before it is traced.
  numbers.SetObjectMetadata(store_->GetNextObjectId(), *store_);
  store_->RegisterObject(numbers);
  // It reports an id of its own, not the 2 of the listed maps, and still gets the trace of the map
  // it derives from.
  EXPECT_EQ(numbers.GetObjectType(), 6);
  EXPECT_TRUE(
      dynamic_cast<MapTraceSync<NumberLuaMap>*>(numbers.TraceObjectChanges("test", *sync_).get()));
  const auto entity = store_->AllocObject<om::Entity>();
  EXPECT_TRUE(dynamic_cast<RecordTraceBuffered<Record>*>(
      entity->TraceObjectChanges("test", *buffered_).get()));
}

TEST_F(ContainerTypesTest, EveryTypeSurvivesASaveAndALoad) {
  // The process id keeps test runs that overlap on one machine from using the same file.
  const fs::path file =
      fs::temp_directory_path() / ("om_container_types_" + std::to_string(::getpid()) + ".bin");
  const auto sheet = store_->AllocObject<Sheet>();
  Fill(*sheet);
  std::string error;
  ASSERT_TRUE(store_->Save(file.string(), error)) << error;
  Store::ObjectMap objects;
  // The result is kept until the file is removed, because a failed ASSERT leaves the test at once
  // and would leave the file behind.
  const bool loaded = client_->Load(file.string(), error, objects, nullptr);
  fs::remove(file);
  ASSERT_TRUE(loaded) << error;
  ExpectSameCells(*sheet, *client_);
}

TEST_F(ContainerTypesTest, EveryTypeReachesTheClientWholeAndThenChangeByChange) {
  testing::Wire wire;
  Streamer streamer(*store_, 1000, wire.GetSendQueue());
  Receiver receiver(*client_);
  // One round of replication: flush the server's changes, then dispatch every delivered update to
  // the client through a new handler. An update that cannot be dispatched fails the test.
  const auto sync = [&] {
    streamer.Flush();
    testing::ReceiverHandler side(receiver);
    for (const testing::Wire::Update& update : wire.Deliver())
      EXPECT_TRUE(protocol::DispatchUpdate(update, side));
  };
  // Filled before the first round, so the client first hears of it with its values. The second
  // sheet goes out empty and is filled after that round, so its values have to arrive as changes.
  const auto whole = store_->AllocObject<Sheet>();
  Fill(*whole);
  const auto changed = store_->AllocObject<Sheet>();
  sync();
  // The changes travel through each type's buffered trace.
  Fill(*changed);
  sync();
  // Compared after both rounds, so this also shows that the second round left the first sheet as
  // it was.
  ExpectSameCells(*whole, *client_);
  ExpectSameCells(*changed, *client_);
}

}  // namespace
}  // namespace veldrin::dm
