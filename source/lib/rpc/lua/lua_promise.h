#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <luabind/object.hpp>

#include "core/deferred.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/held_promise.h"
#include "lib/rpc/reactor_deferred.h"

namespace veldrin::rpc {

// The asking side of a call that Lua code made: the call's deferred
// settles the promise with the outcome as Lua values, and the Lua
// callbacks registered on it run. The script host keeps it alive until
// the call settles. Lives on its side's thread.
class LuaPromise : public core::Deferred<luabind::object, luabind::object>,
                   public lua::HeldPromise,
                   public std::enable_shared_from_this<LuaPromise> {
 public:
  // The only way promises are made. The outcome is converted by the host
  // of L, on its callback thread: L itself may be a coroutine that has
  // ended by the time the call settles.
  static std::shared_ptr<LuaPromise> Create(lua_State* L, ReactorDeferredPtr deferred,
                                            std::string name);

  LuaPromise(ReactorDeferredPtr deferred, std::string name);
  // Still waiting, it calls none of its callbacks.
  ~LuaPromise() override;
  LuaPromise(const LuaPromise&) = delete;
  LuaPromise& operator=(const LuaPromise&) = delete;

  // Drops this promise's hold on the call's deferred; what it registered
  // there stays.
  void Destroy();

  std::string GetLogPrefix() const override { return DeferredBase::GetLogPrefix(); }

 private:
  ReactorDeferredPtr deferred_;
  std::string callName_;
};

// "[" + log prefix + " state: " + state name + "]"
std::ostream& operator<<(std::ostream& out, const LuaPromise& promise);

}  // namespace veldrin::rpc
