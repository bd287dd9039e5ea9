// Every row of the data model's container list from Lua: its wrapper class
// is registered, and a replay hands the function what the row's value
// becomes in Lua (or fails and is logged where the value has no class yet).
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/static_string.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "csg/util.h"
#include "dm/boxed_trace.h"
#include "dm/map_trace.h"
#include "dm/record.h"
#include "dm/region_boxes.h"
#include "dm/set_trace.h"
#include "lib/json/node.h"
#include "lib/lua/dm/tests/dm_script_fixture.h"
#include "lib/lua/dm/trace_wrapper.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/register_object_types.h"
#include "om/om_containers.h"

// The list is read where its names are written.
namespace veldrin::dm {
namespace {

template <typename T>
struct Listed {
  using Type = T;
};

template <typename Visit>
void ForEachListedType(Visit&& visit) {
#define VELDRIN_LISTED_BOXED(T, N) visit(Listed<Boxed<T, N>>());
#define VELDRIN_LISTED_MAP(...) visit(Listed<__VA_ARGS__>());
#define VELDRIN_LISTED_SET(T) visit(Listed<Set<T>>());
#define VELDRIN_DM_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_LUA_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_OM_BOXED VELDRIN_LISTED_BOXED
#define VELDRIN_DM_MAP VELDRIN_LISTED_MAP
#define VELDRIN_LUA_MAP VELDRIN_LISTED_MAP
#define VELDRIN_OM_MAP VELDRIN_LISTED_MAP
#define VELDRIN_DM_RECORD() visit(Listed<Record>());
#define VELDRIN_DM_SET VELDRIN_LISTED_SET
#define VELDRIN_OM_SET VELDRIN_LISTED_SET
#include "dm/container_types.def"
#undef VELDRIN_LISTED_BOXED
#undef VELDRIN_LISTED_MAP
#undef VELDRIN_LISTED_SET
}

}  // namespace
}  // namespace veldrin::dm

namespace veldrin::lua::dm::testing {
namespace {

namespace vdm = ::veldrin::dm;
namespace vom = ::veldrin::om;
namespace csg = ::veldrin::csg;

template <typename T>
struct Tag {};

// What each row's function must have been handed, in the list's order. The
// function sees `k` and `v` (for a map its key and value, else `v` alone),
// and `delivered` is true when it was called with its kind's arguments.
// References are empty in boxes and maps, so that they arrive as nil; set
// elements are live.
const char* const kArrived[] = {
    // Boxed values, 1 to 32.
    "delivered and v == 7",
    "delivered and v == 0.5",
    "delivered and v == 2.25",
    "delivered and v.min.x == 0 and v.max.x == 2 and v.max.z == 4",
    "delivered and v.min.y == 0 and v.max.x == 1.5",
    "delivered and v.x == 1 and v.y == -2 and v.z == 3",
    "delivered and v.x == 1.25 and v.y == 2 and v.z == -3",
    "not delivered",  // no class for csg::Region<int, 2>
    "not delivered",
    "delivered and v:get_area() == 8",
    "delivered and v:get_area() == 8",
    "delivered and v:get_area() == 4",
    "delivered and v:get_area() == 4",
    "delivered and v:get_area() == 8",
    "delivered and v:get_area() == 8",
    "delivered and v == 'quarry\\0deep' and #v == 11",
    "delivered and v == nil",
    "delivered and v == nil",
    "delivered and v == nil",
    "delivered and v == nil",
    "delivered and v == nil",
    "delivered and v == nil",
    "delivered and v == nil",
    "not delivered",  // the data object's class comes with the data stores
    "not delivered",  // no class for json::Node
    "not delivered",
    "delivered and v.position.x == 1 and v.position.z == 3",
    "delivered and v == 'quarry'",
    "delivered and v == 3",
    "delivered and v == 4",
    "delivered and v == 2",
    "delivered and v == true",
    // Maps, 33 to 49.
    "delivered and k == 7 and v == nil",
    "delivered and k == 7 and v == nil",
    "delivered and k == 7 and v == 'quarry'",
    "delivered and k.x == 1 and k.y == -2 and k.z == 3 and v == nil",
    "delivered and k.x == 0.5 and k.y == -1 and v == 'quarry'",
    "delivered and k.x == 1 and k.y == 2 and k.z == -3 and v == nil",  // the closest integers
    "delivered and k.x == 1.25 and k.y == 2 and k.z == -3 and v == 'quarry'",
    "delivered and k == 'quarry\\0deep' and v == nil",
    "delivered and k == 'quarry\\0deep' and v == nil",
    "delivered and k == 'quarry\\0deep' and v == nil",
    "delivered and k == 'quarry\\0deep' and v == nil",
    "delivered and k == 'quarry\\0deep' and v == nil",
    "delivered and k == 'quarry\\0deep' and v == nil",
    "not delivered",  // the selection's class comes with the effects
    "delivered and k == 'quarry\\0deep' and v == 'quarry'",
    "delivered and k == 'quarry' and v == nil",  // interned: up to the zero byte
    "delivered and k == 'quarry' and v == nil",
    // The record, 50: the plain wrapper, no arguments.
    "delivered",
    // Sets, 51 to 56; the object model's classes come with its bindings.
    "delivered and v == 7",
    "delivered and v == 'quarry\\0deep'",
    "not delivered",
    "not delivered",
    "not delivered",
    "not delivered",
};

// Hands the traced object's wrapper to Lua as `w` and replays it into the
// function; the row's check then runs.
const char* const kReplay = R"(
  got = nil
  local function keep(...) got = {n = select('#', ...), ...} end
  if kind == 'map' or kind == 'set' then w:on_added(keep) else w:on_changed(keep) end
  w:push_object_state()
  delivered = got ~= nil and got.n == ({boxed = 1, map = 2, set = 1, record = 0})[kind]
  if kind == 'map' then
    k, v = got and got[1], got and got[2]
  else
    k, v = nil, got and got[1]
  end
)";

class ListedTraceWrappers : public DmScriptTest {
 protected:
  void SetUp() override {
    DmScriptTest::SetUp();
    om::RegisterObjectTypes(*store_);
  }
  void TearDown() override {
    Run("w, got, k, v = nil collectgarbage('collect')");
    held_.clear();
    DmScriptTest::TearDown();
  }

  int Value(Tag<int>) { return 7; }
  float Value(Tag<float>) { return 0.5f; }
  double Value(Tag<double>) { return 2.25; }
  bool Value(Tag<bool>) { return true; }
  std::string Value(Tag<std::string>) { return std::string("quarry\0deep", 11); }
  core::StaticString Value(Tag<core::StaticString>) {
    return core::StaticString("quarry\0deep", 11);
  }
  csg::Point3i Value(Tag<csg::Point3i>) { return csg::Point3i(1, -2, 3); }
  csg::Point2 Value(Tag<csg::Point2>) { return csg::Point2(0.5, -1); }
  csg::Point3 Value(Tag<csg::Point3>) { return csg::Point3(1.25, 2, -3); }
  csg::Cube3i Value(Tag<csg::Cube3i>) {
    return csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(2, 3, 4));
  }
  csg::Cube3 Value(Tag<csg::Cube3>) {
    return csg::Cube3(csg::Point3(0, 0, 0), csg::Point3(1.5, 2, 3));
  }
  // The box [0, 2) on every axis.
  template <typename S, int D>
  csg::Region<S, D> Value(Tag<csg::Region<S, D>>) {
    using P = csg::Point<S, D>;
    csg::Region<S, D> region;
    region.Add(csg::Cube<S, D>(P(), P::one + P::one));
    return region;
  }
  csg::Transform Value(Tag<csg::Transform>) {
    csg::Transform transform;
    transform.position = csg::Point3(1, 2, 3);
    return transform;
  }
  json::Node Value(Tag<json::Node>) { return json::Node(); }
  lua::DataObject Value(Tag<lua::DataObject>) { return lua::DataObject(Global("{depth = 12}")); }
  luabind::adl::object Value(Tag<luabind::adl::object>) { return Global("'quarry'"); }
  vom::ModelLayer::Layer Value(Tag<vom::ModelLayer::Layer>) { return vom::ModelLayer::ARMOR; }
  vom::Mob::MobCollisionTypes Value(Tag<vom::Mob::MobCollisionTypes>) { return vom::Mob::TITAN; }
  vom::RegionCollisionShape::RegionCollisionTypes Value(
      Tag<vom::RegionCollisionShape::RegionCollisionTypes>) {
    return vom::RegionCollisionShape::PLATFORM;
  }
  vom::Selection Value(Tag<vom::Selection>) {
    vom::Selection selection;
    selection.SetString("gold");
    return selection;
  }
  template <typename X>
  std::shared_ptr<X> Value(Tag<std::shared_ptr<X>>) {
    return nullptr;
  }
  template <typename X>
  std::weak_ptr<X> Value(Tag<std::weak_ptr<X>>) {
    return {};
  }

  // Set elements: references to live objects.
  template <typename T>
  T Element(Tag<T>) {
    return Value(Tag<T>());
  }
  template <typename X>
  std::shared_ptr<X> Element(Tag<std::shared_ptr<X>>) {
    const auto object = store_->AllocObject<X>();
    held_.push_back(object);
    return object;
  }
  template <typename X>
  std::weak_ptr<X> Element(Tag<std::weak_ptr<X>>) {
    return Element(Tag<std::shared_ptr<X>>());
  }

  luabind::object Global(const std::string& expression) {
    EXPECT_EQ(Run("made = " + expression), "");
    return luabind::globals(L)["made"];
  }

  template <typename M>
  std::shared_ptr<M> Make() {
    auto object = std::make_shared<M>();
    object->SetObjectMetadata(store_->GetNextObjectId(), *store_);
    store_->RegisterObject(*object);
    held_.push_back(object);
    return object;
  }

  template <typename T, int N>
  void Publish(vdm::Boxed<T, N>& box) {
    box.Set(Value(Tag<T>()));
    Set("w", std::make_shared<BoxedTraceWrapper<vdm::BoxedTrace<vdm::Boxed<T, N>>>>(
                 box.TraceChanges("test", kSync)));
    Set("kind", "boxed");
  }
  template <typename K, typename V, typename H, typename X>
  void Publish(vdm::Map<K, V, H, X>& map) {
    using M = vdm::Map<K, V, H, X>;
    map.Add(Value(Tag<K>()), Value(Tag<V>()));
    Set("w", std::make_shared<MapTraceWrapper<vdm::MapTrace<M>>>(map.TraceChanges("test", kSync)));
    Set("kind", "map");
  }
  template <typename T>
  void Publish(vdm::Set<T>& set) {
    set.Insert(Element(Tag<T>()));
    Set("w", std::make_shared<SetTraceWrapper<vdm::SetTrace<vdm::Set<T>>>>(
                 set.TraceChanges("test", kSync)));
    Set("kind", "set");
  }
  void PublishRecord() {
    const auto entity = store_->AllocObject<vom::Entity>();
    held_.push_back(entity);
    Set("w", std::make_shared<TraceWrapper>(entity->TraceObjectChanges("test", kSync), *entity));
    Set("kind", "record");
  }

  // One per row, in the list's order.
  std::vector<std::function<void()>> Rows() {
    std::vector<std::function<void()>> rows;
    ::veldrin::dm::ForEachListedType([&](auto listed) {
      using M = typename decltype(listed)::Type;
      if constexpr (std::is_same_v<M, vdm::Record>) {
        rows.push_back([this] { PublishRecord(); });
      } else {
        rows.push_back([this] { Publish(*Make<M>()); });
      }
    });
    return rows;
  }

  size_t DeliveryFailures() const {
    size_t failures = 0;
    for (const std::string& error : CodeErrors())
      failures += error.find("exception delivering lua trace: ") == 0;
    return failures;
  }

  std::vector<std::shared_ptr<vdm::Object>> held_;
};

TEST_F(ListedTraceWrappers, EveryRowReachesLuaWithWhatItsValueBecomes) {
  const std::vector<std::function<void()>> rows = Rows();
  ASSERT_EQ(rows.size(), std::size(kArrived));
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string row = "row " + std::to_string(i + 1);
    SCOPED_TRACE(row);
    const size_t failures = DeliveryFailures();
    rows[i]();
    ASSERT_EQ(Run(kReplay), "");
    EXPECT_EQ(Run(std::string("assert(") + kArrived[i] + ", '" + row + "')"), "");
    const bool delivered = luabind::object_cast<bool>(luabind::globals(L)["delivered"]);
    // A value without a class fails its one call, logged; nothing else is.
    EXPECT_EQ(DeliveryFailures(), failures + (delivered ? 0 : 1));
  }
}

}  // namespace
}  // namespace veldrin::lua::dm::testing
