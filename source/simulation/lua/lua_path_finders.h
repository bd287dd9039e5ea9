#pragma once

#include <memory>
#include <string>

#include "lib/lua/luabind.h"
#include "om/entity.h"

namespace veldrin::simulation {
class Simulation;
class TaskScheduler;
class Tasklet;
}  // namespace veldrin::simulation

namespace veldrin::lua::sim {

// What the scheduled path finders' bindings share. A finder made for a
// script is kept in L's registry with its entity's id until its destroy,
// so that it searches on after the script lets go of it, and leaves its
// entity's scheduler by that id even once the entity is gone.

// The entity's job scheduler, made on first use.
simulation::TaskScheduler& GetEntityScheduler(lua_State* L,
                                              const std::shared_ptr<om::Entity>& entity);
// Keeps `finder` (the value Lua gets) under the tasklet's id.
void KeepPathFinder(lua_State* L, const simulation::Tasklet& tasklet, const luabind::object& finder,
                    int entityId);
// Takes the finder out of its entity's scheduler and lets go of it; false
// when it was not kept (destroyed already).
bool ReleasePathFinder(lua_State* L, simulation::Tasklet& tasklet);

// get_id and get_name, which the tasklet base answers.
template <typename T>
int GetTaskletId(const T& finder) {
  return finder.GetId();
}
template <typename T>
std::string GetTaskletName(const T& finder) {
  return finder.GetName();
}

// The factories' common shape: nil for an expired entity, else the finder
// made on the entity's scheduler, kept.
template <typename Make>
luabind::object CreatePathFinder(lua_State* L, const std::weak_ptr<om::Entity>& ref, Make&& make) {
  const std::shared_ptr<om::Entity> entity = ref.lock();
  if (!entity) return luabind::object();
  auto finder = make(GetEntityScheduler(L, entity), entity);
  luabind::object value(L, finder);
  KeepPathFinder(L, *finder, value, int(entity->GetObjectId()));
  return value;
}

}  // namespace veldrin::lua::sim
