#include "client/lua/lua_route_handlers.h"

#include <memory>
#include <string>
#include <utility>

#include "client/browser_routes.h"
#include "client/client.h"
#include "client/lua/lua_client.h"
#include "client/lua/lua_kept_function.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/http_deferred.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::rpc::HttpDeferred", veldrin::rpc::HttpDeferred)

namespace veldrin::lua::client {
namespace {

using ::veldrin::rpc::HttpDeferred;

void SetRouteHandler(lua_State* L, const std::string& name, const luabind::object& function) {
  const KeptFunction handler(L, function);
  GetClient("set_route_handler")
      .GetBrowserRoutes()
      .SetRouteHandler(name, [handler](const ::veldrin::client::BrowserRoutes::Request& request,
                                       std::shared_ptr<HttpDeferred> deferred) {
        lua_State* thread = handler.GetFunction().interpreter();
        ScriptHost* host = thread ? ScriptHost::GetScriptHost(thread) : nullptr;
        if (!host) return;
        handler(request.path, host->JsonToLua(request.query), deferred);
      });
}

std::string DeferredText(const HttpDeferred& deferred) {
  return "[" + deferred.GetLogPrefix() + " state: " + deferred.GetStateName() + "]";
}

}  // namespace

luabind::scope RouteBindings() {
  auto deferred =
      luabind::class_<HttpDeferred, std::shared_ptr<HttpDeferred>>(ClassName("HttpDeferred"));
  AddTypeMembers(deferred, &DeferredText);
  deferred.def("add_header", &HttpDeferred::AddHeader)
      .def("resolve_with_file", &HttpDeferred::ResolveWithFile)
      .def("resolve_with_content", &HttpDeferred::ResolveWithContent)
      .def("reject_with_error", &HttpDeferred::RejectWithError);
  return luabind::def("set_route_handler", &SetRouteHandler), std::move(deferred);
}

}  // namespace veldrin::lua::client
