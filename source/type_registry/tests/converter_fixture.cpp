#include "type_registry/tests/converter_fixture.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/tracer.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/all_components.h"
#include "om/components/register_object_types.h"
#include "om/error_browser_record.h"
#include "om/selection.h"

namespace veldrin::type_registry::testing {

namespace {

template <typename T>
bool HasLuaClass(lua_State* L) {
  // luabind keeps its class map in the registry under the address of this tag. The registry still
  // holds the map after the pop, so the reference stays good.
  lua_rawgetp(L, LUA_REGISTRYINDEX, &luabind::detail::class_map_tag);
  const auto& classes = *static_cast<luabind::detail::class_map*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return classes.get(luabind::detail::registered_class<T>::id) != nullptr;
}

// Values no script makes still reach Lua through the converters; the
// converters need nothing of a class but that it exists.
template <typename T, typename... X>
void StandIn(lua_State* L, const char* name) {
  // A class that an opened module has registered keeps its real binding.
  if (HasLuaClass<T>(L)) return;
  luabind::module(L, "stand_in")[luabind::class_<T, X...>(name)];
}

using ComponentBase = luabind::bases<om::Component>;

void AddStandIns(lua_State* L) {
  StandIn<csg::Cube2i>(L, "Cube2i");
  StandIn<csg::Cube1i>(L, "Cube1i");
  StandIn<csg::Region2i>(L, "Region2i");
  StandIn<csg::Region1i>(L, "Region1i");
  StandIn<csg::Point1i>(L, "Point1i");
  StandIn<csg::Point2i>(L, "Point2i");
  StandIn<om::Selection>(L, "Selection");
  StandIn<om::ErrorBrowser, std::shared_ptr<om::ErrorBrowser>>(L, "ErrorBrowser");
  StandIn<om::RegionCollisionShape, ComponentBase>(L, "RegionCollisionShape");
  StandIn<om::MovementGuardShape, ComponentBase>(L, "MovementGuardShape");
  StandIn<om::MovementModifierShape, ComponentBase>(L, "MovementModifierShape");
  StandIn<om::Terrain, ComponentBase>(L, "Terrain");
  StandIn<om::VerticalPathingRegion, ComponentBase>(L, "VerticalPathingRegion");
  StandIn<om::Destination, ComponentBase>(L, "Destination");
}

}  // namespace

void ConverterTest::SetUp() {
  ScriptHostTest::SetUp();
  // Kept so that TearDown can give the thread its old name back.
  threadName_ = log::GetCurrentThreadName();
  log::SetCurrentThreadName("server");
  MakeHost();
  lua::testing::InstallFixtureMods(root_);
  store_ = std::make_unique<dm::Store>(1, "game");
  store_->SetInterpreter(host_->GetCallbackThread());
  store_->AddTracer(std::make_shared<dm::TracerSync>("sim objects"), 4);
  buffered_ = std::make_shared<dm::TracerBuffered>("sim lua", *store_);
  store_->AddTracer(buffered_, 5);
  om::RegisterObjectTypes(*store_);
  // The maps of Lua values are fields elsewhere; here they stand alone.
  dm::RegisterLuaMapAllocators(*store_);
  lua::csg::Open(L);
  lua::math::Open(L);
  lua::dm::Open(L);
  lua::om::Open(L);
  // Comes after the Open calls, since HasLuaClass sees just what is registered by then.
  AddStandIns(L);
}

void ConverterTest::TearDown() {
  // The tracer was made with a reference to the store, so the fixture's share of it goes first.
  buffered_.reset();
  store_.reset();
  ScriptHostTest::TearDown();
  log::SetCurrentThreadName(threadName_);
}

Protocol::Value ConverterTest::Sent(const Protocol::Value& cell) {
  Protocol::Value received;
  EXPECT_TRUE(received.ParseFromString(cell.SerializeAsString()));
  return received;
}

luabind::object ConverterTest::Nil() const {
  lua_pushnil(L);
  // The object takes its own reference to the nil, so the stack slot can be popped.
  luabind::object nil(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return nil;
}

}  // namespace veldrin::type_registry::testing
