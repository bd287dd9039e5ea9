/*
 * Drives the registered converters end to end: a C++ value enters Lua, goes through the dispatcher
 * into a cell, and comes back from it, mostly after a trip as bytes. Value and reference kinds are
 * tables of cases whose lambdas hide the C++ type, so one loop can run them in store and remote
 * mode. The other tests cover missing payloads, the two data store forms, refused types,
 * mismatched cells and damaged data. Host, store and Lua classes come from ConverterTest anew for
 * each test, while the converters are registered once per process.
 */
#include "type_registry/value_converters.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/random_number_generator.h"
#include "core/static_string.h"
#include "core/tests/failed_checks.h"
#include "lib/marshall/convert.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/all_components.h"
#include "om/components/effect.h"
#include "om/components/model_layer.h"
#include "om/components/sensor.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "om/instances/value_converters.h"
#include "type_registry/tests/converter_fixture.h"

namespace veldrin::type_registry {
namespace {

using testing::kRemoteMode;
using testing::kStoreMode;

// Takes up to three coordinates and keeps the first D, so P<int, 2>(4, -5) is (4, -5) and its z is
// dropped. D may not exceed 3, the size of the array.
template <typename S, int D>
csg::Point<S, D> P(S x, S y = 0, S z = 0) {
  csg::Point<S, D> p;
  const S xyz[] = {x, y, z};
  for (int i = 0; i < D; ++i) p[i] = xyz[i];
  return p;
}

// Shifts each axis differently, so that swapped coordinates would show: C<int, 3>(-4, 6, 9) runs
// from (-4, -5, -2) to (6, 9, 7). The z extent is to - from - 1, so a three-dimensional box needs
// to exceed from by more than 1.
template <typename S, int D>
csg::Cube<S, D> C(S from, S to, int tag) {
  return csg::Cube<S, D>(P<S, D>(from, from - 1, from + 2), P<S, D>(to, to + 3, to + 1), tag);
}

// Two boxes, one with a tag.
template <typename S, int D>
csg::Region<S, D> R() {
  csg::Region<S, D> region;
  // The boxes lie apart on x, from 0 to 2 and from 5 to 9, so they do not overlap. Tests read them
  // back by index, which makes this order matter.
  region.AddUnique(C<S, D>(0, 2, 7));
  region.AddUnique(C<S, D>(5, 9, 0));
  return region;
}

om::Selection MakeSelection() {
  om::Selection selection;
  // Just a number to carry; no entity with this id is made for it.
  selection.AddEntity(12);
  selection.SetBounds(C<int, 3>(-1, 4, 3));
  selection.SetString("north");
  return selection;
}

csg::Transform MakeTransform() {
  csg::Transform transform;
  transform.position = P<double, 3>(1.5, -2, 3);
  // A unit quaternion: four squares of 0.25 add up to 1.
  transform.orientation = csg::Quaternion(0.5, 0.5, -0.5, 0.5);
  transform.scale = P<double, 3>(2, 2, 0.5);
  return transform;
}

// What a value kind writes: its type id and its own extension, and the
// same message again when the loaded copy is saved.
struct ValueCase {
  std::string name;
  int typeId;
  // Makes the Lua value in the state it is given, so a case can be built before a test has chosen
  // one.
  std::function<luabind::object(lua_State*)> make;
  std::function<bool(const Protocol::Value&)> hasPayload;
  // Saves the loaded Lua value again through the same type.
  std::function<void(const luabind::object&, Protocol::Value*)> resave;
};

// Wraps one C++ type into a case. The value is captured by copy because the argument may be a
// temporary; the extension is captured by reference, which is sound for protobuf's extension
// identifiers since they live as long as the program.
template <typename T, typename Extension>
ValueCase Value(std::string name, const T& value, const Extension& extension) {
  return ValueCase{
      std::move(name), typeinfo::Type<T>::id,
      [value](lua_State* L) { return luabind::object(L, value); },
      [&extension](const Protocol::Value& cell) { return cell.HasExtension(extension); },
      [](const luabind::object& loaded, Protocol::Value* cell) {
        // Goes past the dispatcher and writes the payload directly, so the type id has to be set
        // by hand for the bytes to match a cell the dispatcher wrote.
        const T copy = luabind::object_cast<T>(loaded);
        cell->set_type_id(typeinfo::Type<T>::id);
        detail::Payload<T>::Save(copy, cell);
      }};
}

// Signs, fractions and unequal coordinates are mixed so that a lost sign or a swapped field
// changes the message. Color3 and Color4 name the same extension and differ in their type id.
std::vector<ValueCase> ValueCases() {
  using namespace Protocol;
  return {
      Value("Cube3i", C<int, 3>(-4, 6, 9), cube3i),
      Value("Cube3", C<double, 3>(-0.5, 6.25, 2), cube3f),
      Value("Cube2i", C<int, 2>(1, 3, -2), cube2i),
      Value("Rect2", C<double, 2>(1.5, 3, 4), cube2f),
      Value("Cube1i", C<int, 1>(-8, 8, 1), cube1i),
      Value("Line1", C<double, 1>(0.25, 0.75, 0), cube1f),
      Value("Region3i", R<int, 3>(), region3i),
      Value("Region3", R<double, 3>(), region3f),
      Value("Region2i", R<int, 2>(), region2i),
      Value("Region2", R<double, 2>(), region2f),
      Value("Region1i", R<int, 1>(), region1i),
      Value("Region1", R<double, 1>(), region1f),
      Value("Point1i", P<int, 1>(-3), point1i),
      Value("Point1", P<double, 1>(0.125), point1f),
      Value("Point2i", P<int, 2>(4, -5), point2i),
      Value("Point2", P<double, 2>(4.5, -5), point2f),
      Value("Point3i", P<int, 3>(1, 2, -3), point3i),
      Value("Point3", P<double, 3>(1, 2.5, -3), point3f),
      Value("Transform", MakeTransform(), transform),
      Value("Quaternion", csg::Quaternion(0.1, 0.2, 0.3, 0.9), quaternion),
      Value("Ray3", csg::Ray3(P<double, 3>(1, 2, 3), P<double, 3>(0, -1, 0)), ray3f),
      Value("Color3", csg::Color3(10, 20, 30), color),
      Value("Color4", csg::Color4(10, 20, 30, 40), color),
      Value("RandomNumberGenerator", math::RandomNumberGenerator(77),
            RandomNumberGenerator::extension),
      Value("Selection", MakeSelection(), Selection::extension),
  };
}

using ValueConverterTest = testing::ConverterTest;

TEST_F(ValueConverterTest, EveryValueTypeComesBackAsItWasSavedInBothModes) {
  for (const ValueCase& c : ValueCases()) {
    for (int flags : {kStoreMode, kRemoteMode}) {
      SCOPED_TRACE(c.name + (flags ? " remote" : " store"));
      const typeinfo::Dispatcher dispatcher = Dispatcher(flags);
      Protocol::Value saved;
      ASSERT_TRUE(dispatcher.SaveValue(c.typeId, c.make(L), &saved));
      EXPECT_EQ(saved.type_id(), c.typeId);
      EXPECT_TRUE(c.hasPayload(saved));

      luabind::object loaded = Nil();
      ASSERT_TRUE(dispatcher.LoadValue(c.typeId, Sent(saved), loaded));
      Protocol::Value again;
      c.resave(loaded, &again);
      // Comparing messages instead of values needs no equality operator from the types, some of
      // which, like the generator, are opaque.
      EXPECT_EQ(again.SerializeAsString(), saved.SerializeAsString());
    }
  }
}

TEST_F(ValueConverterTest, LoadedValuesAreTheirOwnCopiesWithTheSavedContent) {
  const typeinfo::Dispatcher dispatcher = Dispatcher(kStoreMode);
  Protocol::Value cell;
  csg::Region3i region = R<int, 3>();
  ASSERT_TRUE(dispatcher.SaveValue(106, luabind::object(L, region), &cell));
  luabind::object loaded = Nil();
  ASSERT_TRUE(dispatcher.LoadValue(106, Sent(cell), loaded));
  // The cast gives a pointer into the object Lua holds, so loaded must stay alive and unchanged
  // while boxes is in use.
  const auto& boxes = luabind::object_cast<const csg::Region3i*>(loaded)->GetContents();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], (C<int, 3>(0, 2, 7)));
  EXPECT_EQ(boxes[0].tag, 7);
  EXPECT_EQ(boxes[1], (C<int, 3>(5, 9, 0)));

  math::RandomNumberGenerator rng(5);
  // Moves the generator off its seed's starting point, so a copy merely reseeded with 5 would not
  // match.
  rng.GetInt(0, 100);
  Protocol::Value rngCell;
  ASSERT_TRUE(dispatcher.SaveValue(123, luabind::object(L, rng), &rngCell));
  luabind::object restored = Nil();
  ASSERT_TRUE(dispatcher.LoadValue(123, Sent(rngCell), restored));
  // A pointer to the generator inside Lua, so each draw advances that one. The loop then compares
  // 100 successive positions, not the same one again.
  auto& copy = *luabind::object_cast<math::RandomNumberGenerator*>(restored);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(copy.GetInt(0, 1 << 20), rng.GetInt(0, 1 << 20));
}

TEST_F(ValueConverterTest, MissingAndOddPayloadsLoadAsTheirDefaults) {
  const typeinfo::Dispatcher dispatcher = Dispatcher(kStoreMode);
  luabind::object loaded = Nil();

  Protocol::Value point;
  point.set_type_id(116);  // no point3i extension; a point3f is not read either
  point.MutableExtension(Protocol::point3f)->set_x(4);
  ASSERT_TRUE(dispatcher.LoadValue(116, point, loaded));
  EXPECT_EQ(luabind::object_cast<csg::Point3i>(loaded), (P<int, 3>(0, 0, 0)));

  Protocol::Value cube;
  cube.set_type_id(100);
  // Only the lower corner is written. The missing upper corner loads as zero, and the box is kept
  // as it is, with min (1, 2, 3) above max (0, 0, 0).
  protocol::SaveValue(P<int, 3>(1, 2, 3), cube.MutableExtension(Protocol::cube3i)->mutable_min());
  ASSERT_TRUE(dispatcher.LoadValue(100, cube, loaded));
  const auto box = luabind::object_cast<csg::Cube3i>(loaded);
  EXPECT_EQ(box.min, (P<int, 3>(1, 2, 3)));
  EXPECT_EQ(box.max, (P<int, 3>(0, 0, 0)));
  EXPECT_EQ(box.tag, 0);

  Protocol::Value empty;
  ASSERT_TRUE(dispatcher.SaveValue(107, luabind::object(L, csg::Region3()), &empty));
  // An empty region still writes its extension, with no cubes in it, so it can be told from a cell
  // that has no payload.
  EXPECT_TRUE(empty.HasExtension(Protocol::region3f));
  EXPECT_EQ(empty.GetExtension(Protocol::region3f).cubes_size(), 0);
  ASSERT_TRUE(dispatcher.LoadValue(107, Sent(empty), loaded));
  EXPECT_TRUE(luabind::object_cast<csg::Region3>(loaded).IsEmpty());
}

TEST_F(ValueConverterTest, ColoursShareOneMessageThatTheTypeIdReadsWithOrWithoutAlpha) {
  const typeinfo::Dispatcher dispatcher = Dispatcher(kStoreMode);
  luabind::object loaded = Nil();

  Protocol::Value rgb;
  ASSERT_TRUE(dispatcher.SaveValue(121, luabind::object(L, csg::Color3(1, 2, 3)), &rgb));
  // Relabels a cell written without alpha as the four-channel type; the absent alpha then loads as
  // 255.
  rgb.set_type_id(122);
  ASSERT_TRUE(dispatcher.LoadValue(122, Sent(rgb), loaded));
  EXPECT_EQ(luabind::object_cast<csg::Color4>(loaded), csg::Color4(1, 2, 3, 255));

  Protocol::Value rgba;
  ASSERT_TRUE(dispatcher.SaveValue(122, luabind::object(L, csg::Color4(5, 6, 7, 8)), &rgba));
  // Beyond the range of a colour byte. The load keeps the low eight bits, 300 - 256 = 44, and the
  // three-channel type ignores the alpha of 8.
  rgba.MutableExtension(Protocol::color)->set_g(300);
  rgba.set_type_id(121);
  ASSERT_TRUE(dispatcher.LoadValue(121, Sent(rgba), loaded));
  EXPECT_EQ(luabind::object_cast<csg::Color3>(loaded), csg::Color3(5, 44, 7));
}

// A reference kind: the object made in the store, how Lua holds it and
// whether that form is weak.
struct ReferenceCase {
  std::string name;
  int typeId;
  // The number the store allocates by, which is separate from the type id in the cell: StringMap
  // is object type 7, yet type id 7 has no converter.
  int objectType;
  bool weak;
  std::function<luabind::object(lua_State*, const std::shared_ptr<dm::Object>&)> push;
  std::function<const dm::Object*(const luabind::object&)> held;
};

// P is here the smart pointer template, shared_ptr or weak_ptr, and hides the point helper of the
// same name. The type id belongs to the pointer form P<X>, not to X itself.
template <typename X, template <typename> class P>
ReferenceCase Reference(std::string name, int objectType) {
  return ReferenceCase{std::move(name),
                       typeinfo::Type<P<X>>::id,
                       objectType,
                       std::is_same_v<P<X>, std::weak_ptr<X>>,
                       [](lua_State* L, const std::shared_ptr<dm::Object>& object) {
                         // The store hands out a plain dm::Object. Were the object type wrong for
                         // X, the cast would give null and the comparison of ids would fail.
                         return luabind::object(L, P<X>(std::dynamic_pointer_cast<X>(object)));
                       },
                       [](const luabind::object& value) -> const dm::Object* {
                         // Lock's result ends with this statement, so the raw pointer is good only
                         // while the test holds the object by its own pointer.
                         return detail::Lock(luabind::object_cast<P<X>>(value)).get();
                       }};
}

std::vector<ReferenceCase> ReferenceCases() {
  using std::shared_ptr;
  using std::weak_ptr;
  return {
      Reference<dm::NumberMap, shared_ptr>("NumberMap", 6),
      Reference<dm::StringMap, shared_ptr>("StringMap", 7),
      Reference<dm::Point2Map, shared_ptr>("Point2Map", 8),
      Reference<dm::Point3Map, shared_ptr>("Point3Map", 9),
      Reference<om::Entity, weak_ptr>("Entity", 1001),
      Reference<om::Effect, shared_ptr>("Effect", 1002),
      Reference<om::Sensor, weak_ptr>("Sensor", 1003),
      Reference<om::ModelLayer, shared_ptr>("ModelLayer", 1005),
      Reference<om::ErrorBrowser, shared_ptr>("ErrorBrowser", 1006),
      Reference<om::Clock, weak_ptr>("Clock", 1007),
      Reference<om::EntityContainer, weak_ptr>("EntityContainer", 1008),
      Reference<om::Mob, weak_ptr>("Mob", 1009),
      Reference<om::ModelVariants, weak_ptr>("ModelVariants", 1010),
      Reference<om::RegionCollisionShape, weak_ptr>("RegionCollisionShape", 1011),
      Reference<om::MovementGuardShape, weak_ptr>("MovementGuardShape", 1012),
      Reference<om::MovementModifierShape, weak_ptr>("MovementModifierShape", 1013),
      Reference<om::Terrain, weak_ptr>("Terrain", 1014),
      Reference<om::VerticalPathingRegion, weak_ptr>("VerticalPathingRegion", 1015),
      Reference<om::EffectList, weak_ptr>("EffectList", 1016),
      Reference<om::RenderInfo, weak_ptr>("RenderInfo", 1017),
      Reference<om::SensorList, weak_ptr>("SensorList", 1018),
      Reference<om::Destination, weak_ptr>("Destination", 1019),
      Reference<om::UnitInfo, weak_ptr>("UnitInfo", 1020),
      Reference<om::Item, weak_ptr>("Item", 1021),
      Reference<om::ModList, weak_ptr>("ModList", 1022),
      Reference<dm::Region2iBox, shared_ptr>("Region2iBox", 1023),
      Reference<dm::Region3iBox, shared_ptr>("Region3iBox", 1024),
      Reference<dm::Region2Box, shared_ptr>("Region2Box", 1025),
      Reference<dm::Region3Box, shared_ptr>("Region3Box", 1026),
  };
}

using ReferenceConverterTest = testing::ConverterTest;

TEST_F(ReferenceConverterTest, EveryReferenceTravelsAsItsObjectIdAndComesBackInItsForm) {
  for (const ReferenceCase& c : ReferenceCases()) {
    for (int flags : {kStoreMode, kRemoteMode}) {
      SCOPED_TRACE(c.name + (flags ? " remote" : " store"));
      const typeinfo::Dispatcher dispatcher = Dispatcher(flags);
      // Made anew for each mode, because the end of the loop body destroys it.
      std::shared_ptr<dm::Object> object = store_->AllocObject(c.objectType);
      ASSERT_TRUE(object);
      Protocol::Value saved;
      ASSERT_TRUE(dispatcher.SaveValue(c.typeId, c.push(L, object), &saved));
      EXPECT_EQ(saved.type_id(), c.typeId);
      EXPECT_EQ(dm::LoadObjectRef(saved), object->GetObjectId());

      lua_gc(L, LUA_GCCOLLECT, 0);  // the pushed value of the save owns nothing now
      // Counted after the collection, and not assumed to be 1, so that the later difference comes
      // from the loaded value alone.
      const long owners = object.use_count();
      luabind::object loaded = Nil();
      ASSERT_TRUE(dispatcher.LoadValue(c.typeId, Sent(saved), loaded));
      EXPECT_EQ(c.held(loaded), object.get());
      // A weak form leaves the owners as they were; a shared one is one more.
      EXPECT_EQ(object.use_count(), owners + (c.weak ? 0 : 1));

      // Once the object is gone the id names nothing.
      luabind::object held;
      // Pushed while the object still lives, to have a weak pointer that expires with the reset
      // below.
      if (c.weak) held = c.push(L, object);
      // A loaded shared pointer would keep the object alive past the reset, so it is dropped and
      // collected first.
      loaded = Nil();
      lua_gc(L, LUA_GCCOLLECT, 0);
      object.reset();
      if (c.weak) {
        Protocol::Value expired;
        ASSERT_TRUE(dispatcher.SaveValue(c.typeId, held, &expired));
        EXPECT_EQ(expired.type_id(), c.typeId);
        EXPECT_TRUE(expired.HasExtension(Protocol::Ref::ref_object_id));
        // An expired reference is written as id 0 with the extension present, not left out.
        EXPECT_EQ(dm::LoadObjectRef(expired), 0);
      }
      // A dead id is not a failure: the load still answers true and gives no object.
      ASSERT_TRUE(dispatcher.LoadValue(c.typeId, Sent(saved), loaded));
      EXPECT_FALSE(loaded.is_valid() && luabind::type(loaded) != LUA_TNIL);
    }
  }
}

TEST_F(ReferenceConverterTest, AnIdOfAnotherClassLoadsAsNilWithTheStoresLine) {
  const auto entity = store_->AllocObject<om::Entity>();
  Protocol::Value cell;
  // The cell's type agrees with the converter, so its type check passes. What fails is turning the
  // entity found under the id into a clock.
  cell.set_type_id(1007);
  dm::SaveObjectRef(&cell, entity->GetObjectId());
  // Starts as a number, so the nil below must have been written by the load.
  luabind::object loaded(L, 5);
  ASSERT_TRUE(Dispatcher(kStoreMode).LoadValue(1007, cell, loaded));
  EXPECT_EQ(luabind::type(loaded), LUA_TNIL);
  EXPECT_EQ(
      MessagesWith("unable to convert object " + std::to_string(entity->GetObjectId())).size(), 1u);
}

using DataStoreConverterTest = testing::ConverterTest;

TEST_F(DataStoreConverterTest, TheDataStoreIsSharedInAStoreAndAWrapperForAClient) {
  const auto dataStore = store_->AllocObject<om::DataStore>();
  for (int typeId : {1004, 10000}) {
    for (int flags : {kStoreMode, kRemoteMode}) {
      SCOPED_TRACE(std::to_string(typeId) + (flags ? " remote" : " store"));
      const typeinfo::Dispatcher dispatcher = Dispatcher(flags);
      // The two ids take different Lua values for the same object: 1004 the shared pointer, 10000
      // the wrapper around a weak one.
      const luabind::object value = typeId == 1004
                                        ? luabind::object(L, dataStore)
                                        : luabind::object(L, om::DataStoreRefWrapper{dataStore});
      Protocol::Value saved;
      ASSERT_TRUE(dispatcher.SaveValue(typeId, value, &saved));
      EXPECT_EQ(saved.type_id(), typeId);
      EXPECT_EQ(dm::LoadObjectRef(saved), dataStore->GetObjectId());

      luabind::object loaded = Nil();
      ASSERT_TRUE(dispatcher.LoadValue(typeId, Sent(saved), loaded));
      // One of the four combinations gives back the shared pointer. In the other three the loaded
      // value is a wrapper, which does not own the data store.
      if (typeId == 1004 && flags == kStoreMode) {
        EXPECT_EQ(luabind::object_cast<om::DataStorePtr>(loaded), dataStore);
        EXPECT_FALSE(luabind::object_cast_nothrow<om::DataStoreRefWrapper>(loaded));
      } else {
        const auto wrapper = luabind::object_cast<om::DataStoreRefWrapper>(loaded);
        EXPECT_EQ(wrapper.dataStore.lock(), dataStore);
      }
    }
  }
}

TEST_F(DataStoreConverterTest, AGoneDataStoreSavesAsNoObjectAndLoadsAsNilOrAnEmptyWrapper) {
  auto dataStore = store_->AllocObject<om::DataStore>();
  const luabind::object wrapper(L, om::DataStoreRefWrapper{dataStore});
  Protocol::Value cell;
  // Saved while the data store lives, so this cell names a real id that later finds nothing. The
  // save after the reset writes 0 instead.
  ASSERT_TRUE(Dispatcher(kStoreMode).SaveValue(10000, wrapper, &cell));
  dataStore.reset();
  Protocol::Value expired;
  ASSERT_TRUE(Dispatcher(kStoreMode).SaveValue(10000, wrapper, &expired));
  EXPECT_EQ(expired.type_id(), 10000);
  EXPECT_EQ(dm::LoadObjectRef(expired), 0);

  luabind::object loaded = Nil();
  ASSERT_TRUE(Dispatcher(kRemoteMode).LoadValue(10000, cell, loaded));
  EXPECT_TRUE(luabind::object_cast<om::DataStoreRefWrapper>(loaded).dataStore.expired());
  // Both types keep the object id in the same place, so relabelling the cell is enough to read it
  // as the other type. With the object gone, the mode decides between an empty wrapper and nil.
  cell.set_type_id(1004);
  ASSERT_TRUE(Dispatcher(kRemoteMode).LoadValue(1004, cell, loaded));
  EXPECT_TRUE(luabind::object_cast<om::DataStoreRefWrapper>(loaded).dataStore.expired());
  ASSERT_TRUE(Dispatcher(kStoreMode).LoadValue(1004, cell, loaded));
  EXPECT_EQ(luabind::type(loaded), LUA_TNIL);
}

using UnsupportedConverterTest = testing::ConverterTest;

TEST_F(UnsupportedConverterTest, ScalarsStaticStringsAndDataObjectsAreRefusedInBothDirections) {
  const typeinfo::Dispatcher dispatcher = Dispatcher(kStoreMode);
  // One value serves for each id, even where it is not of that type: the converters refuse before
  // they look at it, or a cast error would escape the handlers below.
  const luabind::object staticString(L, core::StaticString("shared"));
  for (int id : {1, 2, 3, 4, 5, 6, 301}) {
    SCOPED_TRACE(id);
    Protocol::Value cell;
    std::string saveError, loadError;
    try {
      dispatcher.SaveValue(id, staticString, &cell);
    } catch (const std::logic_error& error) {
      saveError = error.what();
    }
    luabind::object value(L, 9);
    Protocol::Value source;
    source.set_type_id(id);
    try {
      dispatcher.LoadValue(id, source, value);
    } catch (const std::logic_error& error) {
      loadError = error.what();
    }
    EXPECT_EQ(saveError.rfind("not yet implemented: source/type_registry/value_converters:", 0), 0u)
        << saveError;
    EXPECT_EQ(loadError.rfind("not yet implemented: source/type_registry/value_converters:", 0), 0u)
        << loadError;
    // The texts share their beginning up to the colon, so the difference lies in what follows it:
    // save and load each report their own place.
    EXPECT_NE(saveError, loadError);
    EXPECT_EQ(cell.ByteSizeLong(), 0u);
    EXPECT_EQ(luabind::object_cast<int>(value), 9);
  }
  int named = 0;
  for (const std::string& line : log_->Lines()) {
    // The expected ending is 43 characters long. The length is tested first because the unsigned
    // subtraction would wrap on a shorter line.
    if (line.size() >= 43 &&
        line.compare(line.size() - 43, 43, "cannot marshall veldrin::core::StaticString") == 0) {
      ++named;
      // A record of its own, without the columns of a log line.
      EXPECT_EQ(line.find("| server"), std::string::npos) << line;
    }
  }
  // One line from the save and one from the load of the single id in the list that stands for
  // static strings.
  EXPECT_EQ(named, 2);
  EXPECT_EQ(MessagesWith("cannot marshall std::shared_ptr<veldrin::lua::DataObject>").size(), 2u);
}

TEST_F(UnsupportedConverterTest, AStaticStringInsideSavedDataFailsTheSave) {
  const marshall::Convert convert(*store_, kStoreMode);
  ASSERT_EQ(Run("data = { name = 'unit' }"), "");
  // Set from C++, so the table holds the static string itself as a value and not a Lua string.
  luabind::globals(L)["data"]["tag"] = core::StaticString("shared");
  Protocol::Value cell;
  try {
    convert.ToProtobuf(luabind::globals(L)["data"], &cell);
    ADD_FAILURE() << "saved";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("not yet implemented: ", 0), 0u) << error.what();
  }
  // The nested failure leaves no partly written table in the cell.
  EXPECT_FALSE(cell.HasExtension(Protocol::LuaObject::extension));
}

using BadCellTest = testing::ConverterTest;

TEST_F(BadCellTest, AConverterHandedAnotherTypesCellFailsItsCheck) {
  struct Mismatch {
    int converter;
    int cellType;
    const char* expression;
  };
  // Each row gives a converter, the type id of the cell it is handed and the expression its check
  // must report. Neighbouring kinds are paired, such as Point3 with a Point3i cell, or the data
  // store with its wrapper.
  const Mismatch kMismatches[] = {
      {117, 116, "typeId == typeinfo::Type<T>::id"},
      {1007, 1001, "typeId == typeinfo::Type<T>::id"},
      {1004, 10000, "typeId == typeinfo::Type<om::DataStorePtr>::id"},
      {10000, 1004, "typeId == typeinfo::Type<om::DataStoreRefWrapper>::id"},
  };
  for (const Mismatch& m : kMismatches) {
    SCOPED_TRACE(m.converter);
    Protocol::Value cell;
    cell.set_type_id(m.cellType);
    luabind::object value(L, 3);
    // Made inside the loop, so the recorded texts start empty for each row.
    veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
    EXPECT_THROW(Dispatcher(kRemoteMode).LoadValue(m.converter, cell, value),
                 veldrin::testing::FailedCheck);
    ASSERT_EQ(checks.texts.size(), 1u);
    EXPECT_EQ(checks.texts[0].rfind(std::string("Assertion Failed: ") + m.expression +
                                        "(source/type_registry/value_converters:",
                                    0),
              0u)
        << checks.texts[0];
    // The check comes before the assignment, so the caller's value survives.
    EXPECT_EQ(luabind::object_cast<int>(value), 3);
  }
}

TEST_F(BadCellTest, AConverterHandedTheWrongUserdataThrowsAndLeavesTheCell) {
  const typeinfo::Dispatcher dispatcher = Dispatcher(kStoreMode);
  const auto entity = store_->AllocObject<om::Entity>();
  const auto dataStore = store_->AllocObject<om::DataStore>();
  struct Wrong {
    const char* name;
    int typeId;
    luabind::object value;
  };
  const Wrong kWrong[] = {
      {"point as a cube", 100, luabind::object(L, P<int, 3>(1, 2, 3))},
      {"table as a cube", 100, luabind::newtable(L)},
      {"point as an entity", 1001, luabind::object(L, P<double, 3>(1, 2, 3))},
      {"entity as a clock", 1007, luabind::object(L, std::weak_ptr<om::Entity>(entity))},
      {"data store as its wrapper", 10000, luabind::object(L, dataStore)},
      {"wrapper as the data store", 1004, luabind::object(L, om::DataStoreRefWrapper{dataStore})},
  };
  for (const Wrong& w : kWrong) {
    SCOPED_TRACE(w.name);
    Protocol::Value cell;
    EXPECT_THROW(dispatcher.SaveValue(w.typeId, w.value, &cell), luabind::cast_failed);
    // Not even the type id is written, so the cast has to come before the first change to the
    // cell.
    EXPECT_EQ(cell.ByteSizeLong(), 0u);
  }
}

TEST_F(BadCellTest, ADamagedGeneratorFailsTheLoadOfTheWholeValue) {
  const marshall::Convert convert(*store_, kStoreMode);
  ASSERT_EQ(Run("data = { rng = _veldrin.math.RandomNumberGenerator(3) }"), "");
  Protocol::Value cell;
  convert.ToProtobuf(luabind::globals(L)["data"], &cell);
  // The generator sits inside a Lua table, so its cell is nested in a table entry and has to be
  // searched for before its text can be replaced.
  auto* object = cell.MutableExtension(Protocol::LuaObject::extension);
  bool damaged = false;
  for (auto& table : *object->mutable_tables()) {
    for (auto& entry : *table.mutable_entries()) {
      if (!entry.value().has_userdata_value()) continue;
      auto* rng = entry.mutable_value()->mutable_userdata_value();
      ASSERT_EQ(rng->type_id(), 123);
      rng->MutableExtension(Protocol::RandomNumberGenerator::extension)->set_state("nonsense");
      damaged = true;
    }
  }
  // Without this, a layout in which the loop finds no userdata would go on to load undamaged data.
  ASSERT_TRUE(damaged);
  luabind::object loaded(L, 1);
  try {
    convert.ToLua(Sent(cell), loaded);
    ADD_FAILURE() << "loaded";
  } catch (const core::Exception& error) {
    EXPECT_STREQ(error.what(),
                 "Bad stream header when attempting to deserialize RandomNumberGenerator");
  }
  // The target is assigned once the whole value has been converted, so a failure deep inside
  // leaves the old value of 1.
  EXPECT_EQ(luabind::object_cast<int>(loaded), 1);
}

}  // namespace
}  // namespace veldrin::type_registry
