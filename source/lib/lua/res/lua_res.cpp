/*
 * Opens the process-wide resource manager to Lua as functions of `_veldrin.res`, together with the
 * Animation class. The loaders ask the manager singleton, and JSON reaches the script through the
 * ScriptHost of the calling state. A failed look-up of a document, animation or path comes back as
 * an empty object, which scripts see as nil.
 */
#include "lib/lua/res/lua_res.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "lib/json/node.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "resources/animation.h"
#include "resources/exception.h"
#include "resources/manifest.h"
#include "resources/resource_manager.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::res::Animation", veldrin::res::Animation)

namespace veldrin::lua::res {
namespace {

using ::veldrin::res::Animation;
using ::veldrin::res::InvalidAlias;
using ::veldrin::res::InvalidFilePath;
using ::veldrin::res::Manifest;
using ::veldrin::res::ResourceManager;

constexpr const char* kJsonExtension = ".json";

void Reset() { ResourceManager::GetInstance().Reset(); }

// A missing file or alias is an ordinary answer for callers that probe
// (report false); anything else means a broken mod and is always reported.
luabind::object LoadJson(lua_State* L, const std::string& path, bool report) {
  ScriptHost* host = ScriptHost::GetScriptHost(L);
  luabind::object result;
  try {
    // The node is converted inside the callback, so no reference to it is kept once the look-up
    // has returned.
    ResourceManager::GetInstance().LookupJson(
        path, [&](const json::Node& node) { result = host->JsonToLua(node); });
  } catch (const InvalidFilePath& error) {
    if (report) host->ReportCStackException(L, error);
    return luabind::object();
  } catch (const InvalidAlias& error) {
    if (report) host->ReportCStackException(L, error);
    return luabind::object();
  } catch (const std::exception& error) {
    // `report` has no say here: a document that exists but does not parse is reported even to a
    // caller that asked for quiet.
    host->ReportCStackException(L, error);
    return luabind::object();
  }
  return result;
}

// The manager logs a failed look-up and hands back nothing.
luabind::object LoadAnimation(lua_State* L, const std::string& path) {
  std::shared_ptr<Animation> animation = ResourceManager::GetInstance().LookupAnimation(path);
  if (!animation) return luabind::object();
  // Animation is registered with a shared_ptr holder, so the Lua value shares ownership and keeps
  // the animation alive while a script holds it.
  return luabind::object(L, animation);
}

luabind::object LoadManifest(lua_State* L, const std::string& name) {
  ScriptHost* host = ScriptHost::GetScriptHost(L);
  luabind::object result;
  ResourceManager::GetInstance().LookupManifest(
      name, [&](const Manifest& manifest) { result = host->JsonToLua(manifest.node); });
  return result;
}

luabind::object ConvertToCanonicalPath(lua_State* L, const std::string& path) {
  try {
    // The extension lets a path leave it out: '/fixture/data/folder' becomes
    // 'fixture/data/folder/folder.json'.
    return luabind::object(
        L, ResourceManager::GetInstance().ConvertToCanonicalPath(path, kJsonExtension));
  } catch (const std::exception&) {
    return luabind::object();
  }
}

void ApplyManifest(lua_State* L, const std::string& name) {
  try {
    ResourceManager::GetInstance().ApplyManifest(name);
  } catch (const std::exception& error) {
    ScriptHost::GetScriptHost(L)->ReportCStackException(L, error);
  }
}

}  // namespace

void Open(lua_State* L) {
  using luabind::def;
  // A class_ only describes the binding; luabind registers it when the bracketed list is applied
  // to the module, so every def must come before the move into that list.
  auto animationClass = RegisterType<Animation, std::shared_ptr<Animation>>("Animation");
  animationClass.def("get_duration", &Animation::GetDuration)
      .def("get_reposition", &Animation::GetReposition);
  luabind::module(L, "_veldrin")[luabind::namespace_(
      "res")[def("reset", &Reset), def("load_json", &LoadJson),
             def("load_animation", &LoadAnimation), def("load_manifest", &LoadManifest),
             def("convert_to_canonical_path", &ConvertToCanonicalPath),
             def("apply_manifest", &ApplyManifest), std::move(animationClass)]];
}

}  // namespace veldrin::lua::res
