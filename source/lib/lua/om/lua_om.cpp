/*
 * Builds the _veldrin.om namespace of a Lua state in three ordered steps. First one luabind module
 * statement registers the classes, each described by its own RegisterLuaType specialization or
 * register function. Then the class tables are read back from the globals, and the iteration
 * members are added to the classes that have them. The call-out helpers come last.
 */
#include "lib/lua/om/lua_om.h"

#include <memory>

#include "lib/lua/om/boxed_region_binding.h"
#include "lib/lua/om/call_out_helpers.h"
#include "lib/lua/om/deep_region_guard_binding.h"
#include "lib/lua/om/lua_iteration.h"
#include "lib/lua/om/register_lua_type.h"
#include "lib/lua/om/tiled_region_binding.h"
#include "om/components/all_components.h"
#include "om/components/effect.h"
#include "om/components/model_layer.h"
#include "om/components/sensor.h"
#include "om/entity.h"
#include "om/tiled_region.h"

namespace veldrin::lua::om {

namespace {

// Looks the class table up by its Lua name and passes it to the AddLuaIteration specialization for
// T.
template <typename T>
void AddIteration(lua_State* L, const luabind::object& table, const char* name) {
  AddLuaIteration<T>(L, table[name]);
}

}  // namespace

void Open(lua_State* L) {
  using namespace ::veldrin::om;
  // The scopes are only descriptions until the outer brackets are applied; the classes enter the
  // state when this statement runs.
  luabind::module(L, "_veldrin")[luabind::namespace_(
      "om")[RegisterLuaType<Component>(L), RegisterLuaType<Clock>(L),
            RegisterLuaType<EntityContainer>(L), RegisterLuaType<Mob>(L),
            RegisterLuaType<ModelVariants>(L), RegisterLuaType<RegionCollisionShape>(L),
            RegisterLuaType<MovementGuardShape>(L), RegisterLuaType<MovementModifierShape>(L),
            RegisterLuaType<Terrain>(L), RegisterLuaType<VerticalPathingRegion>(L),
            RegisterLuaType<EffectList>(L), RegisterLuaType<RenderInfo>(L),
            RegisterLuaType<SensorList>(L), RegisterLuaType<Destination>(L),
            RegisterLuaType<UnitInfo>(L), RegisterLuaType<Item>(L), RegisterLuaType<ModList>(L),
            RegisterLuaType<Sensor>(L), RegisterLuaType<Effect>(L), RegisterLuaType<ModelLayer>(L),
            RegisterLuaType<Entity>(L), RegisterLuaType<DataStore>(L),
            RegisterBoxedRegionClasses(L), RegisterDeepRegionGuardClasses(),
            RegisterTiledRegionClass<Region3BoxedTiled>("Region3BoxedTiled"),
            RegisterTiledRegionClass<Region3Tiled>("Region3Tiled"),
            RegisterTerrainRingTesselatorClass()]];
  // Valid only after the module statement above, which creates these tables.
  const luabind::object table = luabind::globals(L)["_veldrin"]["om"];
  // The names must equal those given at registration, for example EffectList. A name that differs
  // would index nil rather than a class table. A class that gains an AddLuaIteration
  // specialization also needs a line here, or its iteration members never reach Lua.
  AddIteration<EntityContainer>(L, table, "EntityContainer");
  AddIteration<ModelVariants>(L, table, "ModelVariants");
  AddIteration<EffectList>(L, table, "EffectList");
  AddIteration<RenderInfo>(L, table, "RenderInfo");
  AddIteration<ModList>(L, table, "ModList");
  AddIteration<Sensor>(L, table, "Sensor");
  AddIteration<ModelLayer>(L, table, "ModelLayer");
  AddCallOutHelpers();
}

}  // namespace veldrin::lua::om
