/*
 * Builds the module table of each mod at game start and hands it to Lua. CreateGame runs
 * CreateModules, which runs CreateModule per mod name, and then sends the main module its new-game
 * event. A mod's manifest names its script by host, the script is required, and the returned table
 * goes into the Lua globals and the ModList. The same ModList supplies the saved state, so it is
 * read before it is written. A mod whose script fails to load is logged and the next one follows.
 */
#include "lib/lua/om/startup_modules.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/log.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "om/components/data_store.h"
#include "om/components/mod_list.h"
#include "om/lua_calls.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::om {

namespace {

std::string StartUpScript(const ScriptHost& host, const std::string& name) {
  std::string script;
  res::ResourceManager::GetInstance().LookupManifest(name, [&](const res::Manifest& manifest) {
    // The key depends on the host: a host named "server" reads "server_init_script". A mod without
    // that key leaves the string empty, and CreateModule then makes no module.
    script = manifest.node.Get<std::string>(host.GetName() + "_init_script", std::string());
  });
  return script;
}

// "mod.server" is the file "mod/server.lua".
std::string ScriptFile(std::string script) {
  std::replace(script.begin(), script.end(), '.', '/');
  return script + ".lua";
}

bool IsScriptFound(const std::string& file) {
  try {
    // GetScriptPath reports a missing file by throwing, so the exception is turned into the answer
    // here.
    res::ResourceManager::GetInstance().GetScriptPath(file);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

luabind::object CreateModule(ScriptHost& host, std::shared_ptr<::veldrin::om::ModList> modList,
                             const std::string& name, DataStoreFactory factory) {
  LOG(lua.code, 3) << "creating module " << name << "...";
  const std::string script = StartUpScript(host, name);
  if (script.empty()) return luabind::object();
  lua_State* L = host.GetInterpreter();
  luabind::object module;
  CallGuard guard(L);
  try {
    // Read before SetMod below stores the module table under the same name. Nothing truthy there
    // means no saved state, and the mod gets a new data store holding an empty table.
    luabind::object saved = modList->GetMod(name);
    if (!::veldrin::om::IsTruthy(saved)) {
      std::shared_ptr<::veldrin::om::DataStore> dataStore = factory();
      dataStore->SetData(luabind::newtable(L));
      saved = host.CastObjectToLua(std::move(dataStore));
    }
    module = host.Require(script);
    if (::veldrin::om::IsTruthy(module) && luabind::type(module) == LUA_TTABLE) {
      module["__saved_variables"] = saved;
      // Published before the init event, so the handler can already find the module by its global
      // name and in the mod list.
      luabind::globals(L)[name] = module;
      modList->SetMod(name, module);
      host.TriggerOn(module, "veldrin:init", luabind::newtable(L));
      return module;
    }
    // A missing script also gives nil: it is named as missing.
    const std::string file = ScriptFile(script);
    if (!::veldrin::om::IsTruthy(module) && !IsScriptFound(file)) {
      LOG(lua.code, 1) << "module " << name << " failed to load " << script << ": script " << file
                       << " not found";
      return luabind::object();
    }
    LOG(lua.code, 1) << "module \"" << name << "\" returned non-table type.  ignoring";
    return luabind::object();
  } catch (const std::exception& error) {
    LOG(lua.code, 1) << "module " << name << " failed to load " << script << ": " << error.what();
  }
  return module;
}

void CreateModules(ScriptHost& host, std::shared_ptr<::veldrin::om::ModList> modList,
                   DataStoreFactory factory) {
  CreateModule(host, modList, "veldrin", factory);
  for (const std::string& name : res::ResourceManager::GetInstance().GetModuleNames()) {
    if (name != "veldrin") CreateModule(host, modList, name, factory);
  }
  host.Require("veldrin.lib.strict");
  host.Trigger("veldrin:required_loaded", luabind::newtable(host.GetInterpreter()));
}

void CreateGame(ScriptHost& host, std::shared_ptr<::veldrin::om::ModList> modList,
                DataStoreFactory factory, const std::string& mainModule) {
  CreateModules(host, modList, std::move(factory));
  luabind::object main = modList->GetMod(mainModule);
  // Without an entry for the main module the event is skipped, yet the game is still marked as
  // created.
  if (::veldrin::om::IsTruthy(main)) {
    host.TriggerOn(main, "veldrin:new_game", luabind::newtable(host.GetInterpreter()));
  }
  host.SetGameCreated();
}

}  // namespace veldrin::lua::om
