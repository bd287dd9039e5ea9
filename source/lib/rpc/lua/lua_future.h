#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <luabind/object.hpp>

#include "core/deferred.h"
#include "lib/json/node.h"
#include "lib/lua/lua_headers.h"
#include "lib/rpc/reactor_deferred.h"

namespace veldrin::rpc {

// The answering side of a call that a Lua function serves: Lua settles the
// future with Lua values, and the future settles the call's deferred with
// their JSON form. Lives on its side's thread.
class LuaFuture : public core::Deferred<luabind::object, luabind::object> {
 public:
  // L converts the outcomes: the router's Lua thread.
  LuaFuture(lua_State* L, ReactorDeferredPtr deferred, std::string name);
  ~LuaFuture() override;
  LuaFuture(const LuaFuture&) = delete;
  LuaFuture& operator=(const LuaFuture&) = delete;

  // Lets go of the call: the future still settles, the call no longer
  // hears of it.
  void Destroy();

 private:
  // Shared with the callbacks the future registers on itself, which the
  // base's destructor may still fire once this class's members are gone.
  std::shared_ptr<ReactorDeferredPtr> deferred_;
  std::string callName_;
};

// An outcome of Lua code as a call's JSON: objects and arrays as they are,
// any other value as {"result": value}, an empty value and a failed
// conversion as {"error": ...}. Always an object or an array. A value with
// no JSON form (a function, a coroutine, a text that is not UTF-8) throws
// lua::NoJsonForm.
json::Node CallResultToJson(lua_State* L, const luabind::object& value);

// "[" + log prefix + " state: " + state name + "]"
std::ostream& operator<<(std::ostream& out, const LuaFuture& future);

}  // namespace veldrin::rpc
