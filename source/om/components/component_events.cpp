/*
 * Raises a component's event in Lua for code outside the component classes, going from component
 * to store to script host. It needs both a Lua state and a live entity, and builds the argument
 * table after those checks.
 */
#include "om/components/component_events.h"

#include <memory>

#include <luabind/object.hpp>

#include "dm/store.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/component.h"
#include "om/entity.h"

namespace veldrin::om {

void TriggerComponentEvent(const Component& component, const char* event) {
  lua_State* L = component.GetStore().GetInterpreter();
  if (!L) return;
  // The strong pointer keeps the entity alive across both triggers.
  const std::shared_ptr<Entity> entity = component.GetEntityPtr();
  if (!entity) return;
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(L);
  const luabind::object self = host->CastObjectToLua(entity);
  luabind::object args = luabind::newtable(L);
  args["entity"] = self;
  host->AsyncTriggerOn(self, event, args);
  host->AsyncTrigger(event, args);
}

}  // namespace veldrin::om
