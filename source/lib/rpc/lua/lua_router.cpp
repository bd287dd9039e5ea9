#include "lib/rpc/lua/lua_router.h"

#include <exception>
#include <memory>
#include <string>

#include "core/exception.h"
#include "core/log.h"
#include "lib/lua/call_out.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/lua/lua_future.h"

namespace veldrin::rpc {
namespace {

// Puts a thread's stack back as it was, whatever leaves the call.
class StackTop {
 public:
  StackTop(lua_State* L, int top) : L_(L), top_(top) {}
  ~StackTop() { lua_settop(L_, top_); }
  StackTop(const StackTop&) = delete;
  StackTop& operator=(const StackTop&) = delete;

 private:
  lua_State* L_;
  int top_;
};

core::Exception TooManyArguments(const Function& fn) {
  return core::Exception("too many arguments (" +
                         std::to_string(static_cast<int>(fn.args.GetSize())) + ") for a lua call");
}

void Reject(const ReactorDeferredPtr& deferred, const std::exception& error) {
  LOG(rpc, 3) << "error attempting to call " << deferred->GetName()
              << " in lua router: " << error.what();
  deferred->RejectWithMsg(error.what());
}

}  // namespace

void LuaRouter::CallLuaMethod(const ReactorDeferredPtr& deferred, const luabind::object& self,
                              const luabind::object& method, const Function& fn) {
  lua_State* L = scriptHost_->GetCallbackThread();
  if (!lua_checkstack(L, 2)) {
    Reject(deferred, TooManyArguments(fn));
    return;
  }
  method.push(L);
  self.push(L);
  CallLuaMethodOnStack(deferred, fn);
}

void LuaRouter::CallLuaMethodOnStack(const ReactorDeferredPtr& deferred, const Function& fn) {
  lua_State* L = scriptHost_->GetCallbackThread();
  StackTop restore(L, lua_gettop(L) - 2);
  try {
    auto future = std::make_shared<LuaFuture>(L, deferred, deferred->GetName());
    // Arguments come from pages and from the peer: their number is theirs
    // to choose, the stack's room is not.
    const int argCount = static_cast<int>(fn.args.GetSize());
    if (argCount > LUAI_MAXCSTACK - 8 || !lua_checkstack(L, argCount + 5)) {
      throw TooManyArguments(fn);
    }
    // Self stays below the call until the call is settled, as a handler
    // the caller holds would.
    lua_pushvalue(L, -1);
    lua_insert(L, -3);
    if (fn.caller) {
      luabind::detail::convert_to_lua(L, fn.caller);
    } else {
      lua_pushnil(L);
    }
    luabind::detail::convert_to_lua(L, future);
    for (const json::Node& arg : fn.args) scriptHost_->JsonToLua(arg).push(L);
    lua::CallOutSite site("remote call");
    scriptHost_->ProtectedCall(L, argCount + 3, 1);
    // Made straight into the argument: every copy of a Lua value is a
    // registry reference.
    if (!lua_isnil(L, -1)) future->Resolve(luabind::object(luabind::from_stack(L, -1)));
  } catch (const std::exception& error) {
    Reject(deferred, error);
  }
}

}  // namespace veldrin::rpc
