#pragma once

#include <luabind/object.hpp>

#include "lib/rpc/i_router.h"

namespace veldrin::lua {
class ScriptHost;
}

namespace veldrin::rpc {

// What the Lua routers share: the side's script host and the Lua call of a
// remote call. All its Lua work runs on the host's callback thread.
class LuaRouter : public IRouter {
 public:
  // The host must outlive the router.
  explicit LuaRouter(lua::ScriptHost* scriptHost) : scriptHost_(scriptHost) {}

 protected:
  ~LuaRouter() = default;

  // Calls method(self, session, future, arg1, ..., argN): the caller's
  // session (nil without one), a new LuaFuture on `deferred`, and the
  // call's arguments (an object's member values, in order). A result other
  // than nil resolves the call at once; a failure rejects it. `deferred`
  // is named by the call's printed form, which also names the future and
  // the log lines: the text is made once per call.
  void CallLuaMethod(const ReactorDeferredPtr& deferred, const luabind::object& self,
                     const luabind::object& method, const Function& fn);
  // The same with the method and then self on top of the callback thread's
  // stack, which the call takes off whatever happens.
  void CallLuaMethodOnStack(const ReactorDeferredPtr& deferred, const Function& fn);

  lua::ScriptHost* scriptHost_;
};

}  // namespace veldrin::rpc
