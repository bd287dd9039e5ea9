/*
 * Gives scripts ray casts into the client's scene and the results to read. Both cast functions
 * build a fresh scene query per call from the client parts in the Lua state and the facade's
 * renderer, and fall back to a result holding just a ray when either is missing. The ray getter
 * needs the renderer alone. Results reach Lua as values, and their entries are read by index or
 * through a closure that steps a generic for loop.
 */
#include "client/lua/lua_scene_casts.h"

#include <memory>
#include <string>

#include "client/core/game_stores.h"
#include "client/lua/client_parts.h"
#include "client/lua/lua_renderer.h"
#include "client/renderer/raycast_result.h"
#include "client/renderer/render_host.h"
#include "csg/ray3.h"
#include "dm/store.h"
#include "game_engine/renderer.h"
#include "lib/lua/lua_values.h"
#include "lib/lua/register.h"
#include "om/entity.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::client::RaycastResult", veldrin::client::RaycastResult)
VELDRIN_LUA_TYPE_NAME("struct veldrin::client::RaycastResult::Result",
                      veldrin::client::RaycastResult::Result)

namespace veldrin::lua::client {
namespace {

using ::veldrin::client::ClientParts;
using ::veldrin::client::RaycastResult;
using ::veldrin::client::SceneQuery;
using Entry = RaycastResult::Result;

constexpr int kNoFiltering = 0;

// Tells whether the root entity, object 1 of the store, is already drawn. A missing store, a
// missing root and a root without a render entity all give false, so the query may ask before a
// game is loaded.
bool HasRootRenderEntity(const ClientParts& parts) {
  dm::Store* store = parts.stores.GetStore();
  if (!store) return false;
  const auto root = store->FetchObject<om::Entity>(1);
  return root && parts.renderHost.GetRenderEntity(root);
}

// The coordinates are converted before the query is made, so an argument the conversion refuses is
// refused with or without a client. Without a query the result carries a default ray.
RaycastResult CastScreenRay(lua_State* L, double x, double y) {
  const int column = ToIntArgument(x, "cast_screen_ray");
  const int row = ToIntArgument(y, "cast_screen_ray");
  const std::optional<SceneQuery> query = MakeClientSceneQuery(L);
  if (!query) return RaycastResult(csg::Ray3());
  return query->QueryScene(column, row, kNoFiltering);
}

// Unlike the screen cast, the ray is known here without a renderer, so the result made without a
// query still returns the caller's origin and direction from `get_ray`.
RaycastResult CastRay(lua_State* L, const csg::Point3& origin, const csg::Point3& direction) {
  const std::optional<SceneQuery> query = MakeClientSceneQuery(L);
  if (!query) return RaycastResult(csg::Ray3(origin, direction));
  return query->MakeRaycastResult(origin, direction, kNoFiltering);
}

csg::Ray3 GetScreenRay(double x, double y) {
  const int column = ToIntArgument(x, "get_screen_ray");
  const int row = ToIntArgument(y, "get_screen_ray");
  game_engine::Renderer* renderer = FacadeRenderer();
  return renderer ? renderer->GetScreenRay(column, row) : csg::Ray3();
}

std::string ResultText(const RaycastResult& result) {
  return "[RaycastResult of " + ToText(result.GetNumResults()) + " results]";
}

std::string EntryText(const Entry& entry) {
  ClassicStream out;
  out << "[intersection:" << entry.intersection << " normal:" << entry.normal
      << " brick: " << entry.brick << " entity:" << entry.entity << "]";
  return out.str();
}

uint32_t GetResultCount(const RaycastResult& result) { return result.GetNumResults(); }
Entry GetResult(const RaycastResult& result, uint32_t index) { return result.GetResult(index); }
csg::Ray3 GetRay(const RaycastResult& result) { return result.GetRay(); }

// The generic-for step over a result: upvalue 1 the result's Lua value,
// which the loop keeps alive, upvalue 2 the next index. Each step gives a
// copy, which may outlive the result.
int NextEntry(lua_State* L) {
  return ProtectBoundCall(L, [L] {
    const auto* result = luabind::object_cast<const RaycastResult*>(
        luabind::object(luabind::from_stack(L, lua_upvalueindex(1))));
    // The position lives in the closure, so the arguments the loop passes are ignored. With two
    // entries, the calls see index 0, then 1, then 2; the third returns no value, which Lua reads
    // as nil and ends the loop.
    const lua_Integer index = lua_tointeger(L, lua_upvalueindex(2));
    if (!result || index < 0 || static_cast<size_t>(index) >= result->GetResults().size()) {
      return 0;
    }
    // The upvalue is moved on before the entry is pushed; `lua_replace` pops the new index,
    // leaving the entry as the one value returned.
    lua_pushinteger(L, index + 1);
    lua_replace(L, lua_upvalueindex(2));
    luabind::object(L, result->GetResults()[static_cast<size_t>(index)]).push(L);
    return 1;
  });
}

// Takes the Lua value of the result and not a C++ reference, because the closure must hold the
// value itself to keep it from being collected. Each call starts its own closure at index 0, so
// loops over one result can be nested.
luabind::object EachResult(const luabind::argument& self) {
  lua_State* L = self.interpreter();
  self.push(L);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, &NextEntry, 2);
  luabind::object step(luabind::from_stack(L, -1));
  // `step` holds its own reference to the closure, so popping it here only restores the stack to
  // its height on entry.
  lua_pop(L, 1);
  return step;
}

}  // namespace

std::optional<SceneQuery> MakeClientSceneQuery(lua_State* L) {
  const std::weak_ptr<const ClientParts> weak = FindClientParts(L);
  const std::shared_ptr<const ClientParts> parts = weak.lock();
  game_engine::Renderer* renderer = FacadeRenderer();
  if (!parts || !renderer) return std::nullopt;
  // The lambda holds the parts weakly: a query that is kept does not prolong the client's life,
  // and once the parts are gone the condition is false. The lock is taken anew at each check,
  // because the root's render entity may appear after the query was made.
  return SceneQuery(renderer, parts->renderHost, [weak] {
    const std::shared_ptr<const ClientParts> live = weak.lock();
    return live && HasRootRenderEntity(*live);
  });
}

luabind::scope SceneCasts() {
  using luabind::def;
  luabind::class_<Entry> entry(ClassName("RaycastResultEntry"));
  AddTypeMembers(entry, &EntryText);
  entry.def_readwrite("intersection", &Entry::intersection)
      .def_readwrite("normal", &Entry::normal)
      .def_readwrite("brick", &Entry::brick)
      .def_readwrite("entity", &Entry::entity)
      .def_readwrite("node_name", &Entry::node_name);

  luabind::class_<RaycastResult> result(ClassName("RaycastResult"));
  AddTypeMembers(result, &ResultText);
  result.def("get_result_count", &GetResultCount)
      .def("get_result", &GetResult)
      .def("each_result", &EachResult)
      .def("get_ray", &GetRay);

  return luabind::namespace_(
      "scene")[std::move(entry), std::move(result), def("cast_screen_ray", &CastScreenRay),
               def("cast_ray", &CastRay), def("get_screen_ray", &GetScreenRay)];
}

}  // namespace veldrin::lua::client
