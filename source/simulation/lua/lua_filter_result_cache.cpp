/*
 * Exposes the cache of filter results to Lua and lets other bindings read such a cache as an
 * entity filter. A script constructs a cache, gives it a named filter function, and then asks it
 * about entities. The adapters pass the cache through Dereference with the called member's name
 * before they use it.
 */
#include "simulation/lua/lua_filter_result_cache.h"

#include <cstdint>
#include <memory>
#include <string>

#include "core/log.h"
#include "lib/lua/lua_values.h"
#include "lib/lua/om/movement_guard_shape_binding.h"
#include "lib/lua/register.h"
#include "om/entity.h"
#include "simulation/jobs/filter_result_cache.h"
#include "simulation/lua/lua_path_callbacks.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::FilterResultCache",
                      veldrin::simulation::FilterResultCache)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::simulation::FilterResultCache;
using CachePtr = std::shared_ptr<FilterResultCache>;

CachePtr SetFilterFn(const CachePtr& cache, lua_State* L, const std::string& name,
                     const luabind::object& fn) {
  // The Lua function is wrapped as an entity filter that carries the text and level of the bfs log
  // category, so its logging follows that category's setting.
  return Dereference(cache, "set_filter_fn", "filter result cache")
      .SetFilterFn(
          name, MakeEntityFilter(L, fn, ::veldrin::log::categories.simulation.pathfinder.bfs.text,
                                 ::veldrin::log::categories.simulation.pathfinder.bfs.level,
                                 FilterLine::kCallingFilterFunctionOn));
}

bool ConsiderEntity(const CachePtr& cache, const std::weak_ptr<::veldrin::om::Entity>& entity) {
  // An entity that has already expired locks to a null pointer, and the cache receives that null.
  return Dereference(cache, "consider_entity", "filter result cache").ConsiderEntity(entity.lock());
}

CachePtr ClearCacheEntry(const CachePtr& cache, int32_t id) {
  return Dereference(cache, "clear_cache_entry", "filter result cache").ClearCacheEntry(id);
}

std::string CacheText(const FilterResultCache& cache) {
  ClassicStream out;
  // The text contains the object's address, so two live caches print differently and the text
  // changes between runs.
  out << "[FilterResultCache " << static_cast<const void*>(&cache) << "]";
  return out.str();
}

}  // namespace

luabind::scope RegisterFilterResultCache() {
  // Installed as a side effect of building the scope. The pointer it returns shares ownership with
  // the script's value, so whoever keeps the filter also keeps the cache alive.
  om::SetEntityFilterReader([](const luabind::object& value) {
    return std::shared_ptr<::veldrin::om::EntityFilter>(luabind::object_cast<CachePtr>(value));
  });
  // Built on class_ directly, so the common type members are added by hand with CacheText as the
  // text function.
  luabind::class_<FilterResultCache, CachePtr> bound(ClassName("FilterResultCache"));
  AddTypeMembers(bound, &CacheText);
  // The enum values become constants on the class, read in Lua as
  // FilterResultCache.INVALIDATE_ON_MOVE.
  bound.def(luabind::constructor<int32_t>())
      .def("set_filter_fn", &SetFilterFn)
      .def("consider_entity", &ConsiderEntity)
      .def("clear", &FilterResultCache::ClearCache)
      .def("clear_cache_entry", &ClearCacheEntry)
      .enum_("flags")[luabind::value("INVALIDATE_ON_MOVE", FilterResultCache::INVALIDATE_ON_MOVE),
                      luabind::value("INVALIDATE_ON_PLAYER_ID_CHANGED",
                                     FilterResultCache::INVALIDATE_ON_PLAYER_ID_CHANGED)];
  return std::move(bound);
}

}  // namespace veldrin::lua::sim
