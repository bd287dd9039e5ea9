/*
 * Moves a script's function onto the host's callback thread, where later calls run.
 */
#include "client/lua/lua_kept_function.h"

namespace veldrin::lua::client {

KeptFunction::KeptFunction(lua_State* L, const luabind::object& function) {
  host_ = ScriptHost::GetScriptHost(L);
  lua_State* thread = host_->GetCallbackThread();
  CheckStack(thread, 1);
  function.push(thread);
  function_ = luabind::object(luabind::from_stack(thread, -1));
  // The wrapped object keeps its own reference.
  lua_pop(thread, 1);
}

}  // namespace veldrin::lua::client
