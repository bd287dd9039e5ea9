#include "lib/rpc/lua/lua_module_router.h"

#include <exception>
#include <memory>
#include <optional>

#include "core/exception.h"
#include "core/log.h"
#include "lib/lua/lua_reads.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/lua/module_route.h"
#include "resources/manifest.h"
#include "resources/resource_manager.h"

namespace veldrin::rpc {
namespace {

// A module name from a page or the peer is one plain component: "." and
// ".." would name folders around the mods.
bool IsPlainModuleName(const std::string& module) { return module != "." && module != ".."; }

// The manifest's entry for the function, taken by its literal name (a
// function name may hold dots); an empty object when there is none.
res::Manifest LookupFunction(const std::string& module, const std::string& function) {
  res::Manifest entry{json::Node(), module};
  res::ResourceManager::GetInstance().LookupManifest(module, [&](const res::Manifest& manifest) {
    const json::Node* found = manifest.GetFunctions().node.FindMember(function);
    if (found && found->GetType() == json::JSON_NODE) entry.node = *found;
  });
  return entry;
}

}  // namespace

ReactorDeferredPtr LuaModuleRouter::Call(const Function& fn) {
  if (!fn.object.empty()) return nullptr;
  // Every call the routes before it declined comes here: nothing is built
  // for one that names no manifest function.
  try {
    const std::optional<ModuleRoute> route = MatchModuleRoute(fn.route);
    if (!route || !IsPlainModuleName(route->module)) return nullptr;
    const res::Manifest entry = LookupFunction(route->module, route->function);
    if (!entry.HasMembers()) return nullptr;
    if (entry.GetEndpoint() != endpoint_) return nullptr;

    LOG(rpc, 5) << "lua router dispatching call '" << fn << "'...";
    auto deferred = std::make_shared<ReactorDeferred>(ToString(fn));
    const std::string controller = entry.GetController();
    Dispatch(deferred, fn, controller, route->function);
    return deferred;
  } catch (const std::exception& error) {
    LOG(rpc, 3) << "error dispatching " << fn << " in lua module router: " << error.what();
    return nullptr;
  }
}

std::string LuaModuleRouter::WhyNotHere(const Function& fn) {
  if (!fn.object.empty()) return std::string();
  try {
    const std::optional<ModuleRoute> route = MatchModuleRoute(fn.route);
    if (!route || !IsPlainModuleName(route->module)) return std::string();
    const res::Manifest entry = LookupFunction(route->module, route->function);
    if (!entry.HasMembers()) return std::string();
    const std::string endpoint = entry.GetEndpoint();
    if (endpoint == endpoint_) return std::string();
    return "the route is a " + endpoint + "'s function, which the " + endpoint_ + " cannot call";
  } catch (const std::exception&) {
    // The entry's own fault was said when the call was declined.
    return std::string();
  }
}

void LuaModuleRouter::Dispatch(const ReactorDeferredPtr& deferred, const Function& fn,
                               const std::string& controller, const std::string& function) {
  lua_State* L = scriptHost_->GetCallbackThread();
  // The handler and its method are kept on the stack, not as objects: each
  // of those is a registry reference.
  const int top = lua_gettop(L);
  try {
    const luabind::object maker = scriptHost_->RequireScript(controller);
    if (!maker.is_valid() || luabind::type(maker) == LUA_TNIL) {
      throw core::Exception("failed to retrieve lua call handler while processing " + ToString(fn));
    }
    try {
      lua::CheckStack(L, 2);
      maker.push(L);
      scriptHost_->ProtectedCall(L, 0, 1);
    } catch (const std::exception& error) {
      throw core::Exception("failed to create lua call handler while processing " + ToString(fn) +
                            ": " + error.what());
    }
    // handler[function], read as Lua would; nothing for a value without
    // fields.
    const int handler = lua_gettop(L);
    const int type = lua_type(L, handler);
    if (type == LUA_TTABLE || type == LUA_TUSERDATA) {
      lua::CheckStack(L, 3);
      lua::ReadField(L, handler, function.c_str());
    } else {
      lua_pushnil(L);
    }
    if (lua_type(L, -1) != LUA_TFUNCTION) {
      throw core::Exception("constructed lua handler does not implement " + ToString(fn));
    }
    lua_insert(L, handler);
    CallLuaMethodOnStack(deferred, fn);
  } catch (const std::exception& error) {
    lua_settop(L, top);
    LOG(rpc, 1) << "error attempting to call " << fn << " in lua module router: " << error.what();
    deferred->RejectWithMsg(error.what());
  }
}

}  // namespace veldrin::rpc
