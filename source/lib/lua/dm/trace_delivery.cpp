#include "lib/lua/dm/trace_delivery.h"

#include <exception>
#include <memory>
#include <string>

#include "core/assert.h"
#include "core/log.h"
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

// Inside the runtime's protected call: a push that runs out of memory ends
// here as a Lua error, not past a half-built stack. Engine exceptions are
// caught before they reach the runtime, which would not catch them.
int DeliverProtected(lua_State* L) {
  Call& call = *static_cast<Call*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  try {
    call.target->function.push(L);
    const int count = call.push(L, call.arguments);
    call.target->host->ProtectedCall(L, count, 1);
  } catch (const std::exception& error) {
    call.failure = error.what();
    if (call.failure.empty()) call.failure = "(no message)";
  } catch (CrashException* crash) {
    call.crash = crash;
  }
  return 0;
}

}  // namespace

void Deliver(const DeliveryTarget& target, PushArguments push, const void* arguments) {
  // Held for the whole call: the script may drop its wrapper, and the
  // collector free it, while its function runs.
  const std::shared_ptr<::veldrin::dm::Trace> held = target.trace.lock();
  if (!held) return;
  lua_State* L = target.function.interpreter();
  const int top = lua_gettop(L);
  Call call{&target, push, arguments, {}, nullptr};
  const int status = lua_cpcall(L, &DeliverProtected, &call);
  if (status != 0) {
    const char* text = lua_tostring(L, -1);
    call.failure = text ? text : "(error object is not a string)";
  }
  lua_settop(L, top);
  if (call.crash) throw call.crash;
  if (!call.failure.empty()) {
    LOG(lua.code, 1) << "exception delivering lua trace: " << call.failure;
  }
}

}  // namespace detail

TraceDelivery::TraceDelivery(const luabind::object& function,
                             std::weak_ptr<::veldrin::dm::Trace> trace) {
  ScriptHost* host = ScriptHost::GetScriptHost(function.interpreter());
  lua_State* thread = host->GetCallbackThread();
  function.push(thread);
  auto target = std::make_shared<detail::DeliveryTarget>();
  target->host = host;
  target->function = luabind::object(luabind::from_stack(thread, -1));
  target->trace = std::move(trace);
  lua_pop(thread, 1);
  target_ = std::move(target);
}

}  // namespace veldrin::lua
