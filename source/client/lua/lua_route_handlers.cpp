/*
 * Lets Lua scripts answer page requests. Registering a route wraps the Lua function in a kept
 * handler and gives the client's routes a callback; a request then runs that callback, which turns
 * the JSON query into a Lua value and calls the function. The script settles the request through
 * the methods bound on the deferred, at once or later, since the deferred is held by shared
 * pointer. Local files pass a folder check before they are served.
 */
#include "client/lua/lua_route_handlers.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/core/process_services.h"
#include "client/lua/client_parts.h"
#include "client/lua/lua_client.h"
#include "client/lua/lua_kept_function.h"
#include "client/ui/browser_routes.h"
#include "core/config.h"
#include "core/system.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/http_deferred.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::rpc::HttpDeferred", veldrin::rpc::HttpDeferred)

namespace veldrin::lua::client {
namespace {

using ::veldrin::rpc::HttpDeferred;

void SetRouteHandler(lua_State* L, const std::string& name, const luabind::object& function) {
  const KeptFunction handler(L, function);
  ::veldrin::client::BrowserRoutes* routes = GetClientParts(L, "set_route_handler").routes();
  if (!routes) throw std::logic_error("set_route_handler: the client is not initialized");
  // The callback owns a copy of the kept handler, so the function outlives this call. The Lua
  // state is asked of the handler at each request instead of being captured as L; with no state or
  // no script host, nothing is called.
  routes->SetRouteHandler(name, [handler](const ::veldrin::client::BrowserRoutes::Request& request,
                                          std::shared_ptr<HttpDeferred> deferred) {
    lua_State* thread = handler.GetFunction().interpreter();
    ScriptHost* host = thread ? ScriptHost::GetScriptHost(thread) : nullptr;
    if (!host) return;
    handler(request.path, host->JsonToLua(request.query), deferred);
  });
}

// Whether `file` and `folder`, both absolute and normal, name a place
// inside the folder.
bool IsInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  // Paths are compared component by component, not as text: with the folder "/g/mods", the file
  // "/g/mods/a.png" uses up the whole folder and is inside, while "/g/mods2/a.png" differs at the
  // second name.
  const auto [end, unused] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  (void)unused;
  // A folder written with a trailing slash ends in an empty component, which no file name matches;
  // that one leftover still counts as inside.
  return end == folder.end() || (std::next(end) == folder.end() && end->empty());
}

// The page's paths reach handlers unchecked: this form serves only files
// of the mods and of the data folder, whatever ".." the path holds.
void ResolveWithLocalFile(HttpDeferred& deferred, lua_State* L, const std::string& path) {
  namespace fs = std::filesystem;
  const ::veldrin::client::ProcessServices& services =
      GetProcessServices(L, "resolve_with_local_file");
  const auto normal = [](const fs::path& place) { return fs::absolute(place).lexically_normal(); };
  // Normalizing comes before the comparison, so "/g/mods/../x" is judged as "/g/x" and gets the
  // 403. A relative path is taken from the process's current directory.
  const fs::path file = normal(fs::u8path(path));
  for (const fs::path& folder : {normal(services.config.GetRootDirectory() / "mods"),
                                 normal(services.system.GetTempDirectory())}) {
    if (IsInside(file, folder)) {
      deferred.ResolveWithFile(file.string());
      return;
    }
  }
  deferred.RejectWithError(403, "not a file of the mods or the data folder: " + path);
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
      .def("resolve_with_local_file", &ResolveWithLocalFile)
      .def("resolve_with_content", &HttpDeferred::ResolveWithContent)
      .def("reject_with_error", &HttpDeferred::RejectWithError);
  return luabind::def("set_route_handler", &SetRouteHandler), std::move(deferred);
}

}  // namespace veldrin::lua::client
