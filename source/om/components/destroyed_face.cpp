/*
 * Hands out the controller of a data store and, for a destroyed store without one, has a script
 * build a table that takes its place. The new table is stored back with SetController, so the next
 * call finds it and returns at the first check. The script runs inside ReportingFailures, and the
 * result is replaced last, so an earlier exit returns the empty controller unchanged.
 */
#include "om/components/destroyed_face.h"

#include "core/log.h"
#include "dm/store.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"
#include "om/lua_calls.h"

namespace veldrin::om {

namespace {

constexpr const char* kDestroyedController = "/veldrin/controllers/destroyed_controller.lua";

lua_State* InterpreterOf(const DataStore& dataStore) {
  // The data's own interpreter comes first; the store is asked only for a valid object, and null
  // means that neither route was open.
  if (lua_State* L = dataStore.GetData().interpreter()) return L;
  return dataStore.IsValid() ? dataStore.GetStore().GetInterpreter() : nullptr;
}

}  // namespace

luabind::object ControllerForReference(const std::shared_ptr<DataStore>& dataStore) {
  luabind::object controller = dataStore->GetController();
  if (IsTruthy(controller) || !dataStore->IsDestroyed()) return controller;
  lua_State* L = InterpreterOf(*dataStore);
  if (!L) return controller;
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(L);
  ReportingFailures(L, [&] {
    luabind::object factory = host->RequireScript(kDestroyedController);
    if (!IsTruthy(factory)) return;
    luabind::object face = luabind::call_function<luabind::object>(factory);
    if (!face.is_valid() || luabind::type(face) != LUA_TTABLE) return;
    LOG(om.data_store, 7) << "[datastore id:" << dataStore->GetObjectId()
                          << " ctrl:" << dataStore->GetControllerName()
                          << "] a destroyed controller stands for the destroyed datastore";
    // Held as the controller it stands for would hold it.
    if (dataStore->GetFlags() & DataStore::kNativelyManaged) {
      face["__saved_variables"] = luabind::object(L, DataStoreRefWrapper{dataStore});
    } else {
      face["__saved_variables"] = host->CastObjectToLua(dataStore);
    }
    face["_sv"] = dataStore->GetData();
    // Set after both fields are filled, so a failure halfway leaves no half-built table behind as
    // the controller.
    dataStore->SetController(face);
    controller = face;
  });
  return controller;
}

}  // namespace veldrin::om
