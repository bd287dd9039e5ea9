#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <luabind/object.hpp>

#include "lib/json/node.h"
#include "lib/lua/lua_headers.h"

namespace veldrin::om {

class Entity;

using ControllerList = std::vector<luabind::object>;

// Applies the template of `uri` and raises "veldrin:entity:post_create". A
// template that fails passes its exception on, the entity keeping what was
// applied so far.
void InitEntity(lua_State* L, std::shared_ptr<Entity> entity, const char* uri);
// The controllers of the Lua components it made, in template order. When
// restoring, the saved player stays, saved native components are refreshed
// and the new controllers are neither activated nor post-activated.
ControllerList LoadEntityComponents(lua_State* L, std::shared_ptr<Entity> entity, bool restoring);
void LoadEntityFromJson(const json::Node& node, bool restoring, std::shared_ptr<Entity> entity,
                        lua_State* L, ControllerList& controllers);
// A copy of the template; an empty object when the uri does not resolve.
json::Node GetEntityTemplateJson(std::shared_ptr<Entity> entity);

// The life-cycle methods of one controller. Failures are reported through
// the script host; the caller goes on with the next controller.
void InitializeLuaComponent(lua_State* L, const luabind::object& controller,
                            std::shared_ptr<Entity> entity);
void CreateLuaComponent(lua_State* L, const luabind::object& controller);
void ActivateLuaComponent(lua_State* L, const luabind::object& controller);
void PostActivateLuaComponent(lua_State* L, const luabind::object& controller);

void TriggerPostCreate(std::shared_ptr<Entity> entity, lua_State* L);
void TriggerStop(std::shared_ptr<Entity> entity, lua_State* L);
void TriggerPreDestroy(std::shared_ptr<Entity> entity, lua_State* L);
void TriggerDestroy(std::shared_ptr<Entity> entity, lua_State* L);
void TriggerPostDestroy(int32_t id, lua_State* L);

// Raises the end events, runs the Lua destructors and empties `entity`.
// The entity itself dies with its last holder.
void DestroyEntity(lua_State* L, std::shared_ptr<Entity>& entity);

// The Entity members get_component, add_component and remove_component.
luabind::object LuaGetComponent(lua_State* L, std::weak_ptr<Entity> entity, const char* name);
luabind::object LuaAddComponent(lua_State* L, std::weak_ptr<Entity> entity, const char* name);
void LuaRemoveComponent(lua_State* L, std::weak_ptr<Entity> entity, const char* name);

}  // namespace veldrin::om
