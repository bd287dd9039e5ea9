/*
 * Gives components their link to the owning entity and a way to raise events on it in Lua. The
 * link is registered as a record field; the JSON hooks do nothing unless a subclass overrides
 * them.
 */
#include "om/components/component.h"

#include <luabind/object.hpp>

#include "dm/store.h"
#include "lib/lua/script_host/script_host.h"
#include "om/entity.h"

namespace veldrin::om {

void Component::InitializeRecordFields(int& fieldCount) {
  AddRecordField("entity", entity_, fieldCount);
}

void Component::FinishLoadFromJson() {}

void Component::RefreshFromJson(const json::Node&) {}

void Component::SetEntityPtr(const std::shared_ptr<Entity>& entity) { entity_ = entity; }

void Component::TriggerEvent(const std::string& event) const {
  lua_State* L = GetStore().GetInterpreter();
  if (!L) return;
  // Locked once and held, so the entity outlives both triggers.
  const std::shared_ptr<Entity> entity = GetEntityPtr();
  if (!entity) return;
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(L);
  const luabind::object self = host->CastObjectToLua(entity);
  luabind::object args = luabind::newtable(L);
  args["entity"] = self;
  host->AsyncTriggerOn(self, event, args);
  host->AsyncTrigger(event, args);
}

}  // namespace veldrin::om
