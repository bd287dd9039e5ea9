#pragma once

#include <functional>
#include <memory>
#include <string>

#include <luabind/object.hpp>

#include "lib/lua/script_host/script_host.h"

namespace veldrin::om {
class DataStore;
class ModList;
}  // namespace veldrin::om

namespace veldrin::lua::om {

// A new, empty data store in the side's store.
using DataStoreFactory = std::function<std::shared_ptr<::veldrin::om::DataStore>()>;

// The game's modules: the table each mod's "<host>_init_script" returns,
// with its saved state as "__saved_variables", published as a global of
// the mod's name and in the mod list, then told "veldrin:init". Failures
// are logged per mod; the module is then nil.
luabind::object CreateModule(ScriptHost& host, std::shared_ptr<::veldrin::om::ModList> modList,
                             const std::string& name, DataStoreFactory factory);
// "veldrin" first, then every other enabled mod in order.
void CreateModules(ScriptHost& host, std::shared_ptr<::veldrin::om::ModList> modList,
                   DataStoreFactory factory);
// The modules, then "veldrin:new_game" on the main module when it exists.
void CreateGame(ScriptHost& host, std::shared_ptr<::veldrin::om::ModList> modList,
                DataStoreFactory factory, const std::string& mainModule);

}  // namespace veldrin::lua::om
