/*
 * Runs a mod's Lua renderer for one component from construction to destruction. The constructor
 * maps the component's name to a script path through the mod's manifest, calls what the script
 * returns to make the renderer object, and passes that object to its own initialize. The
 * destructor calls destroy on the same object. When a call throws, both put the Lua stack back to
 * the height they found, so a failing script leaves no values behind.
 */
#include "client/renderer/render_lua_component.h"

#include <exception>
#include <string>

#include "client/renderer/lua_calls.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_services.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"
#include "resources/manifest.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

// Splits at the first colon: "mod:beam" looks up the manifest of "mod" and reads "beam" under
// component_renderers. A name without a colon, or a missing table or entry, gives an empty path,
// on which the constructor stops.
std::string RendererScript(res::ResourceManager& resources, const std::string& name) {
  const std::string::size_type colon = name.find(':');
  if (colon == std::string::npos) return {};
  const std::string component = name.substr(colon + 1);
  std::string path;
  resources.LookupManifest(name.substr(0, colon), [&](const res::Manifest& manifest) {
    const json::Node* table = manifest.node.FindMember("component_renderers");
    const json::Node* entry = table ? table->FindMember(component) : nullptr;
    if (entry) path = entry->As<std::string>(std::string());
  });
  return path;
}

}  // namespace

RenderLuaComponent::RenderLuaComponent(RenderEntity& entity, core::StaticString name,
                                       const std::shared_ptr<om::DataStore>& dataStore)
    : _entity(entity) {
  const std::string path =
      RendererScript(*entity.GetServices().GetProcess().resources, name.c_str());
  if (path.empty()) return;
  lua::ScriptHost* host = entity.GetServices().GetScriptHost();
  if (!host) return;
  lua_State* L = host->GetCallbackThread();
  const int top = lua_gettop(L);
  try {
    luabind::object fn = host->RequireScript(path);
    fn.push(L);
    _component = CallForResult(*host, L, top, 0);
    luabind::object init = FieldOf(_component, "initialize");
    if (init) {
      luabind::object data = dataStore ? dataStore->GetController() : luabind::object();
      // Without a controller the script gets a weak pointer, which does not keep the data store
      // alive.
      if (!data) data = luabind::object(L, std::weak_ptr<om::DataStore>(dataStore));
      init.push(L);
      _component.push(L);
      luabind::object(L, entity.weak_from_this()).push(L);
      data.push(L);
      // The 3 counts the arguments pushed after init: the renderer object itself, the entity and
      // the data.
      CallDroppingResults(*host, L, top, 3);
    }
  } catch (const std::exception& error) {
    lua_settop(L, top);
    host->ReportCStackException(L, error);
  }
}

RenderLuaComponent::~RenderLuaComponent() {
  lua::ScriptHost* host = _entity.GetServices().GetScriptHost();
  lua_State* L = _component.interpreter();
  // _component is unset when the constructor found no script or its call threw, and then there is
  // nothing to destroy.
  if (!host || !L || !_component || host->IsShuttingDown()) return;
  const int top = lua_gettop(L);
  try {
    luabind::object destroy = FieldOf(_component, "destroy");
    if (destroy) {
      destroy.push(L);
      _component.push(L);
      CallDroppingResults(*host, L, top, 1);
    }
  } catch (const std::exception& error) {
    lua_settop(L, top);
    ReportQuietly(*host, L, error);
  }
}

void RenderLuaComponent::GetMemoryProfile(dm::MemoryProfile& profile) const {
  profile["RenderLuaComponent"][this] = sizeof(*this);
}

}  // namespace veldrin::client
