#pragma once

#include <functional>
#include <string>

#include <luabind/object.hpp>

#include "lib/rpc/lua/lua_router.h"

namespace veldrin::dm {
class Store;
}
namespace veldrin::om {
class DataStore;
}

namespace veldrin::rpc {

// Serves the calls addressed to a Lua object: a table found by a dotted
// global name in the store's Lua state ("a.b"), or the Lua controller of
// a data store of the store given by its "object://" address. The route
// names the method.
class LuaObjectRouter final : public LuaRouter {
 public:
  // A data store's controller; an empty value when it has none.
  using ControllerOf = std::function<luabind::object(const om::DataStore&)>;

  // The host and the store must outlive the router.
  LuaObjectRouter(lua::ScriptHost* scriptHost, dm::Store* store, ControllerOf controllerOf)
      : LuaRouter(scriptHost), store_(store), controllerOf_(std::move(controllerOf)) {}

  ReactorDeferredPtr Call(const Function& fn) override;

 private:
  luabind::object FetchFromStore(const std::string& address) const;
  luabind::object FetchFromInterpreter(const std::string& name) const;

  dm::Store* store_;
  ControllerOf controllerOf_;
};

}  // namespace veldrin::rpc
