#include "lib/rpc/lua/lua_router.h"

#include <exception>
#include <memory>
#include <string>

#include "core/exception.h"
#include "core/log.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/lua/lua_future.h"

namespace veldrin::rpc {
namespace {

// Puts a thread's stack back as it was, whatever leaves the call.
class StackTop {
 public:
  explicit StackTop(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  ~StackTop() { lua_settop(L_, top_); }
  StackTop(const StackTop&) = delete;
  StackTop& operator=(const StackTop&) = delete;

 private:
  lua_State* L_;
  int top_;
};

}  // namespace

void LuaRouter::CallLuaMethod(const ReactorDeferredPtr& deferred, const luabind::object& self,
                              const luabind::object& method, const Function& fn) {
  lua_State* L = scriptHost_->GetCallbackThread();
  const std::string& call = deferred->GetName();
  try {
    auto future = std::make_shared<LuaFuture>(L, deferred, call);
    luabind::object result;
    {
      StackTop restore(L);
      // Arguments come from pages and from the peer: their number is
      // theirs to choose, the stack's room is not.
      const int argCount = static_cast<int>(fn.args.GetSize());
      if (argCount > LUAI_MAXCSTACK - 8 || !lua_checkstack(L, argCount + 5)) {
        throw core::Exception("too many arguments (" + std::to_string(argCount) +
                              ") for a lua call");
      }
      method.push(L);
      self.push(L);
      if (fn.caller) {
        luabind::object(L, fn.caller).push(L);
      } else {
        lua_pushnil(L);
      }
      luabind::object(L, future).push(L);
      for (const json::Node& arg : fn.args) scriptHost_->JsonToLua(arg).push(L);
      scriptHost_->ProtectedCall(L, argCount + 3, 1);
      result = luabind::object(luabind::from_stack(L, -1));
    }
    if (luabind::type(result) != LUA_TNIL) future->Resolve(result);
  } catch (const std::exception& error) {
    LOG(rpc, 3) << "error attempting to call " << call << " in lua router: " << error.what();
    deferred->RejectWithMsg(error.what());
  }
}

}  // namespace veldrin::rpc
