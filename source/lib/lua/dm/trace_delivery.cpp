#include "lib/lua/dm/trace_delivery.h"

#include <exception>
#include <memory>
#include <string>

#include "core/assert.h"
#include "core/log.h"
#include "lib/lua/call_out.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua {

namespace detail {

namespace {

struct Call {
  const DeliveryTarget* target;
  PushArguments push;
  const void* arguments;
  std::string failure;
  CrashException* crash = nullptr;
};

// Runs inside one protected call, whose message handler is the host's: a
// push that runs out of memory ends as a Lua error, not past a half-built
// stack, and the function's own error is reported with its traceback.
// Engine exceptions are caught here, before the runtime, which would not
// catch them; the function is then not called.
int DeliverProtected(lua_State* L) {
  Call& call = *static_cast<Call*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  int count = 0;
  try {
    call.target->function.push(L);
    count = call.push(L, call.arguments);
  } catch (const std::exception& error) {
    call.failure = error.what();
    if (call.failure.empty()) call.failure = "(no message)";
    return 0;
  } catch (CrashException* crash) {
    call.crash = crash;
    return 0;
  }
  CallOutSite site("trace callback");
  lua_call(L, count, 1);
  return 0;
}

// The C functions of a delivery, kept in the registry under this address.
const char kFunctionsKey = 0;

void GetFunctions(lua_State* L, luabind::object& handler, luabind::object& body) {
  lua_pushlightuserdata(L, const_cast<char*>(&kFunctionsKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_createtable(L, 2, 0);
    lua_pushcfunction(L, &ScriptHost::PCallCallbackFn);
    lua_rawseti(L, -2, 1);
    lua_pushcfunction(L, &DeliverProtected);
    lua_rawseti(L, -2, 2);
    lua_pushlightuserdata(L, const_cast<char*>(&kFunctionsKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua_rawgeti(L, -1, 1);
  handler = luabind::object(luabind::from_stack(L, -1));
  lua_rawgeti(L, -2, 2);
  body = luabind::object(luabind::from_stack(L, -1));
  lua_pop(L, 3);
}

}  // namespace

void Deliver(const DeliveryTarget& target, PushArguments push, const void* arguments) {
  // Held for the whole call: the script may drop its wrapper, and the
  // collector free it, while its function runs.
  const std::shared_ptr<const void> held = target.source.lock();
  if (!held) return;
  lua_State* L = target.function.interpreter();
  const int top = lua_gettop(L);
  Call call{&target, push, arguments, {}, nullptr};
  target.handler.push(L);
  target.body.push(L);
  lua_pushlightuserdata(L, &call);
  if (lua_pcall(L, 1, 0, top + 1) != 0 && call.failure.empty()) {
    call.failure = "lua runtime error";
  }
  lua_settop(L, top);
  if (call.crash) throw call.crash;
  if (!call.failure.empty()) {
    LOG(lua.code, 1) << "exception delivering lua trace: " << call.failure;
  }
}

}  // namespace detail

TraceDelivery::TraceDelivery(const luabind::object& function, std::weak_ptr<const void> source) {
  ScriptHost* host = ScriptHost::GetScriptHost(function.interpreter());
  lua_State* thread = host->GetCallbackThread();
  function.push(thread);
  auto target = std::make_shared<detail::DeliveryTarget>();
  target->function = luabind::object(luabind::from_stack(thread, -1));
  target->source = std::move(source);
  lua_pop(thread, 1);
  detail::GetFunctions(thread, target->handler, target->body);
  target_ = std::move(target);
}

}  // namespace veldrin::lua
