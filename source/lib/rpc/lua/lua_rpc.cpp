#include "lib/rpc/lua/lua_rpc.h"

#include <stdexcept>
#include <utility>

#include <luabind/error.hpp>

#include "lib/lua/call_out.h"
#include "lib/lua/lua_reads.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/lua/lua_future.h"
#include "lib/rpc/lua/lua_promise.h"
#include "lib/rpc/lua/lua_state_life.h"
#include "lib/rpc/request.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::rpc::CoreReactor", veldrin::rpc::CoreReactor)
VELDRIN_LUA_TYPE_NAME("class veldrin::rpc::LuaFuture", veldrin::rpc::LuaFuture)
VELDRIN_LUA_TYPE_NAME("class veldrin::rpc::LuaPromise", veldrin::rpc::LuaPromise)
VELDRIN_LUA_TYPE_NAME("struct veldrin::rpc::Session", veldrin::rpc::Session)

namespace veldrin::lua::rpc {
namespace {

using ::veldrin::rpc::CoreReactor;
using ::veldrin::rpc::LuaFuture;
using ::veldrin::rpc::LuaPromise;
using ::veldrin::rpc::Session;

// A value Lua handed in, held from the host's callback thread: a luabind
// value keeps the thread it came from, and a coroutine may be collected
// long before what it passed is let go.
luabind::object HeldByHost(const luabind::object& value) {
  if (!value.is_valid()) return value;
  lua_State* thread = ScriptHost::GetScriptHost(value.interpreter())->GetCallbackThread();
  CheckStack(thread, 1);
  value.push(thread);
  luabind::object held(luabind::from_stack(thread, -1));
  lua_pop(thread, 1);
  return held;
}

// A Lua function registered on a promise: called on the host's callback
// thread, whichever thread registered it, and only while the state lives.
class LuaCallback {
 public:
  explicit LuaCallback(const luabind::object& function)
      : function_(HeldByHost(function)),
        thread_(function_.interpreter()),
        stateLife_(::veldrin::rpc::WatchLuaState(thread_)) {}

  void operator()() const { Call(nullptr); }
  void operator()(const luabind::object& value) const { Call(&value); }

 private:
  // A failure is thrown with the function's own message, taken off the
  // callback thread: the caller's stack holds nothing of it.
  void Call(const luabind::object* value) const {
    if (stateLife_.expired()) return;
    lua_State* L = thread_;
    CheckStack(L, 4);
    const int top = lua_gettop(L);
    lua_pushcfunction(L, &ScriptHost::PCallCallbackFn);
    function_.push(L);
    int nargs = 0;
    if (value) {
      if (value->is_valid()) {
        value->push(L);
      } else {
        lua_pushnil(L);
      }
      nargs = 1;
    }
    lua::CallOutSite site("remote call outcome");
    if (lua_pcall(L, nargs, 0, top + 1) != 0) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      std::string message = text ? std::string(text, length) : std::string("lua error");
      lua_settop(L, top);
      throw std::runtime_error(message);
    }
    lua_settop(L, top);
  }

  luabind::object function_;
  lua_State* thread_;
  std::weak_ptr<const void> stateLife_;
};

std::shared_ptr<LuaPromise> PromiseDone(LuaPromise& promise, const luabind::object& function) {
  promise.Done(LuaCallback(function));
  return promise.shared_from_this();
}

std::shared_ptr<LuaPromise> PromiseFail(LuaPromise& promise, const luabind::object& function) {
  promise.Fail(LuaCallback(function));
  return promise.shared_from_this();
}

std::shared_ptr<LuaPromise> PromiseProgress(LuaPromise& promise, const luabind::object& function) {
  promise.Progress(LuaCallback(function));
  return promise.shared_from_this();
}

std::shared_ptr<LuaPromise> PromiseAlways(LuaPromise& promise, const luabind::object& function) {
  promise.Always(LuaCallback(function));
  return promise.shared_from_this();
}

// The future keeps the last value it was given.
void FutureResolve(LuaFuture& future, const luabind::object& value) {
  future.Resolve(HeldByHost(value));
}
void FutureReject(LuaFuture& future, const luabind::object& value) {
  future.Reject(HeldByHost(value));
}
void FutureNotify(LuaFuture& future, const luabind::object& value) {
  future.Notify(HeldByHost(value));
}
// With no value, as with nil.
luabind::object Nil(lua_State* L) {
  lua_pushnil(L);
  luabind::object nil(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return nil;
}
void FutureResolveNothing(LuaFuture& future, lua_State* L) { FutureResolve(future, Nil(L)); }
void FutureRejectNothing(LuaFuture& future, lua_State* L) { FutureReject(future, Nil(L)); }

std::string SessionPlayerId(const Session& session) { return session.player_id; }

// The address `get_address` of the userdata at `index` gives.
std::string AddressOfUserdata(lua_State* L, int index) {
  const luabind::object self(luabind::from_stack(L, index));
  CallGuard guard(L);
  try {
    return luabind::call_member<std::string>(self, "get_address");
  } catch (const luabind::error&) {
    // Already reported, with its traceback, by the message handler of the
    // call; its text goes on as the caller's Lua error.
    throw std::runtime_error(guard.Message());
  } catch (const lua_exception&) {
    // The lookup itself raised (a class answers an unknown name with an
    // error): its text is on top, and the guard would leave the value
    // below as the error.
    throw std::runtime_error(guard.Message());
  }
}

// luabind refuses a class registered twice in one state: the classes are
// registered at the first Open of a state, later ones only set the reactor
// and the functions.
bool FirstOpen(lua_State* L) {
  static const char kOpenedKey = 0;
  lua::CheckStack(L, 2);
  lua_pushlightuserdata(L, const_cast<char*>(&kOpenedKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  const bool opened = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  if (opened) return false;
  lua_pushlightuserdata(L, const_cast<char*>(&kOpenedKey));
  lua_pushboolean(L, 1);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return true;
}

void RegisterClasses(lua_State* L) {
  auto reactorClass = RegisterType<CoreReactor>("CoreReactor");
  auto futureClass = RegisterType<LuaFuture, std::shared_ptr<LuaFuture>>("LuaFuture");
  futureClass.def("resolve", &FutureResolve)
      .def("resolve", &FutureResolveNothing)
      .def("reject", &FutureReject)
      .def("reject", &FutureRejectNothing)
      .def("notify", &FutureNotify)
      .def("destroy", &LuaFuture::Destroy);
  auto promiseClass = RegisterType<LuaPromise, std::shared_ptr<LuaPromise>>("LuaPromise");
  promiseClass.def("done", &PromiseDone)
      .def("fail", &PromiseFail)
      .def("progress", &PromiseProgress)
      .def("always", &PromiseAlways)
      .def("destroy", &LuaPromise::Destroy);
  auto sessionClass = RegisterType<Session, std::shared_ptr<Session>>("Session");
  sessionClass.property("player_id", &SessionPlayerId);
  luabind::module(
      L, "_veldrin")[luabind::namespace_("rpc")[std::move(reactorClass), std::move(futureClass),
                                                std::move(promiseClass), std::move(sessionClass)]];
}

}  // namespace

void Open(lua_State* L, const std::shared_ptr<CoreReactor>& reactor) {
  if (FirstOpen(L)) RegisterClasses(L);
  if (reactor) {
    luabind::globals(L)["_reactor"] = reactor.get();
  } else {
    lua_pushnil(L);
    lua_setglobal(L, "_reactor");
  }

  lua_getglobal(L, "_veldrin");
  lua_pushcfunction(L, &LuaCall);
  lua_setfield(L, -2, "call");
  lua_pushcfunction(L, &LuaCallObj);
  lua_setfield(L, -2, "call_obj");
  lua_pop(L, 1);
}

int LuaCall(lua_State* L) {
  return ProtectBoundCall(L, [L] {
    const std::string route = luaL_checkstring(L, 1);
    return DispatchCall(L, 2, std::string(), route);
  });
}

int LuaCallObj(lua_State* L) {
  return ProtectBoundCall(L, [L] {
    std::string address;
    switch (lua_type(L, 1)) {
      case LUA_TSTRING:
        address = lua_tostring(L, 1);
        break;
      case LUA_TUSERDATA:
        address = AddressOfUserdata(L, 1);
        break;
      default:
        break;
    }
    if (address.empty()) throw std::logic_error("unxpected type in argument 1 of call_obj");
    const std::string route = luaL_checkstring(L, 2);
    return DispatchCall(L, 3, address, route);
  });
}

int DispatchCall(lua_State* L, int firstArg, const std::string& object, const std::string& route) {
  const int lastArg = lua_gettop(L);
  ::veldrin::rpc::Function fn;
  fn.object = object;
  fn.route = route;
  for (int i = firstArg; i <= lastArg; ++i) {
    fn.args.AppendChild(LuaToJson(L, luabind::object(luabind::from_stack(L, i))));
  }
  const std::string name = "lua " + ::veldrin::rpc::ToString(fn);
  const ::veldrin::rpc::ReactorDeferredPtr deferred = GetReactor(L)->Call(fn);
  const std::shared_ptr<LuaPromise> promise = LuaPromise::Create(L, deferred, name);
  luabind::object(L, promise).push(L);
  return 1;
}

CoreReactor* GetReactor(lua_State* L) {
  const luabind::object global = luabind::globals(L)["_reactor"];
  const boost::optional<CoreReactor*> reactor = luabind::object_cast_nothrow<CoreReactor*>(global);
  if (!reactor || !*reactor) throw std::logic_error("could not find reactor in interpreter");
  return *reactor;
}

}  // namespace veldrin::lua::rpc
