#pragma once

#include <string>

#include "lib/rpc/lua/lua_router.h"

namespace veldrin::rpc {

// Serves the calls without an object whose route "module:function" names a
// function the module's manifest declares under "functions" for this
// side's endpoint: each call requires the entry's "controller" script,
// makes a new handler with what it returns and calls the function on it.
class LuaModuleRouter final : public LuaRouter {
 public:
  // `endpoint` is "client" or "server".
  LuaModuleRouter(lua::ScriptHost* scriptHost, std::string endpoint)
      : LuaRouter(scriptHost), endpoint_(std::move(endpoint)) {}

  ReactorDeferredPtr Call(const Function& fn) override;
  std::string WhyNotHere(const Function& fn) override;

 private:
  void Dispatch(const ReactorDeferredPtr& deferred, const Function& fn,
                const std::string& controller, const std::string& function);

  std::string endpoint_;
};

}  // namespace veldrin::rpc
