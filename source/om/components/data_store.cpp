/*
 * Ties a saved data object to the Lua controller that a mod's script creates for it.
 * InitializeController runs the script and links both sides through "__saved_variables";
 * RestoreController then takes the controller's "_sv" table as the data and hooks its destroy
 * method, while RestoreClientController does the linking in one step with the data flowing the
 * other way. The controller is reached through a one-entry table, weak on the server thread, so
 * keepAlive_ and the flags decide who keeps it alive. Destroy marks the store and runs the
 * captured destructor.
 */
#include "om/components/data_store.h"

#include <atomic>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/log.h"
#include "dm/store.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"
#include "lib/lua/call_out.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/assert_sites.h"
#include "om/components/destroyed_face.h"
#include "om/lua_calls.h"
#include "om/resource_name.h"
#include "resources/resource_manager.h"

namespace veldrin::om {

namespace {

constexpr const char* kPersistence = "/veldrin/lib/persistence.lua";
constexpr const char* kDestroyedController = "/veldrin/controllers/destroyed_controller.lua";

// Goes by the thread's name. The answer decides whether the controller table is weak and which
// manifest section is read.
bool IsServerThread() { return std::string(log::GetCurrentThreadName()) == "server"; }

// For log lines: -1 stands for an object that refers to no Lua value.
int TypeOf(const luabind::object& value) { return value.is_valid() ? luabind::type(value) : -1; }

// Calls Lua's tostring, which may run a script's "__tostring" and raise. That failure gives the
// same text as an invalid object, so a log line does not throw because of it.
std::string ToText(const luabind::object& value) {
  lua_State* L = value.interpreter();
  if (!L) return "*invalid luabind object*";
  lua::CallGuard guard(L);
  try {
    return luabind::call_function<std::string>(luabind::globals(L)["tostring"], value);
  } catch (const std::exception&) {
    return "*invalid luabind object*";
  }
}

// The field `name` of `module` when both are truthy.
luabind::object ModuleFunction(const luabind::object& module, const char* name) {
  // Anything but a table is turned away before it is indexed. The field itself is checked for
  // truth, not for being a function.
  if (!IsTruthy(module) || luabind::type(module) != LUA_TTABLE) return luabind::object();
  luabind::object function = module[name];
  return IsTruthy(function) ? function : luabind::object();
}

// The data store a saved value stands for: a DataStore value, or a live
// DataStoreRefWrapper.
std::shared_ptr<DataStore> DataStoreOf(const luabind::object& value) {
  if (luabind::type(value) != LUA_TUSERDATA) return nullptr;
  if (auto store = luabind::object_cast_nothrow<std::shared_ptr<DataStore>>(value)) {
    return *store;
  }
  // The wrapper holds the store weakly, so one whose store is gone gives null, just like a value
  // that is no data store.
  if (auto wrapper = luabind::object_cast_nothrow<DataStoreRefWrapper>(value)) {
    return wrapper->dataStore.lock();
  }
  return nullptr;
}

// controller:destroy() of a Lua-managed controller destroys its data
// store; a natively managed one is destroyed by its owner only. A failure
// the report passes on becomes a Lua error in the caller.
int DestroyHook(lua_State* L) {
  return lua::ProtectBoundCall(L, [L] {
    try {
      luabind::object self(luabind::from_stack(L, 1));
      if (luabind::type(self) != LUA_TTABLE) return 0;
      // A raw read skips "__index", so a value inherited from a class does not count as this
      // controller's store.
      luabind::object back = luabind::rawget(self, "__saved_variables");
      if (luabind::type(back) != LUA_TUSERDATA) return 0;
      // Only the shared pointer form passes this cast. A natively managed controller carries a
      // DataStoreRefWrapper instead, so calling destroy on it does nothing here.
      auto store = luabind::object_cast_nothrow<std::shared_ptr<DataStore>>(back);
      if (store && *store) (*store)->Destroy(L);
    } catch (const std::exception& error) {
      lua::ScriptHost::GetScriptHost(L)->ReportCStackException(L, error);
    }
    return 0;
  });
}

// Compares C function addresses. lua_tocfunction gives null for a function written in Lua, which
// therefore never matches; push and pop leave the stack as it was.
bool IsDestroyHook(const luabind::object& function) {
  lua_State* L = function.interpreter();
  function.push(L);
  const bool hook = lua_tocfunction(L, -1) == &DestroyHook;
  lua_pop(L, 1);
  return hook;
}

// luabind's getmetatable pops a slot too many for a value without one.
luabind::object MetatableOf(const luabind::object& value) {
  lua_State* L = value.interpreter();
  value.push(L);
  luabind::object meta;
  // lua_getmetatable pushes nothing when there is no metatable, hence the pop inside the branch.
  // The pop after it removes the value itself, and without a metatable the result is an invalid
  // object.
  if (lua_getmetatable(L, -1)) {
    meta = luabind::object(luabind::from_stack(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return meta;
}

// Text for log lines. The number 3 gives "3", 1234567 gives "1.23457e+06" by the stream's default
// precision, and a boolean key gives "type(1)".
std::string KeyText(const luabind::object& key) {
  switch (luabind::type(key)) {
    case LUA_TSTRING:
      return luabind::object_cast<std::string>(key);
    case LUA_TNUMBER: {
      std::ostringstream out;
      out << luabind::object_cast<double>(key);
      return out.str();
    }
    default:
      return "type(" + std::to_string(luabind::type(key)) + ")";
  }
}

}  // namespace

// "om.data_store" lines carry the data store's prefix; the prefix reads
// Lua only once the level admits the line.
#define DS_LOG(lvl) LOG(om.data_store, lvl) << LogPrefix()

// Registers OnDataChanged with the data object. The callback has no effect until a controller
// table exists.
DataStore::DataStore() {
  // Not announced: the box is not in a store yet.
  const_cast<lua::DataObject&>(dataObject_.Get()).SetDataChangedCb([this] { OnDataChanged(); });
}

DataStore::~DataStore() { DS_LOG(9) << "destroying datastore"; }

// Refuses every call by throwing, with the assert site's place in the message.
void DataStore::LoadFromJson(const json::Node&) {
  throw std::logic_error("not yet implemented: " + core::FormatSite(kDataStoreLoadFromJson));
}

void DataStore::GetDebugJson(json::Node& node) const {
  // Data the JSON form refuses (nested past its depth) is left out of the
  // view: a debug view never ends what shows it.
  try {
    node = dataObject_->GetJsonNode();
  } catch (const json::InvalidJson& refused) {
    DS_LOG(1) << "data left out of the debug view: " << refused.what();
    node = json::Node(json::JSON_NODE);
  }
  // Comes after the assignments to node, which would wipe out whatever the base writes into it.
  dm::Object::GetDebugJson(node);
  node.Set("__controller", *controllerName_);
}

luabind::object DataStore::GetData() const { return dataObject_->GetDataObject(); }

void DataStore::SetData(const luabind::object& table) {
  // Goes through Modify, unlike the const_cast accesses in this class, so the change is announced.
  dataObject_.Modify([&table](lua::DataObject& data) { data.SetDataObject(table); });
}

// For changes made inside the Lua table: the table stays the same object, so the mark is what
// tells that its contents differ.
void DataStore::MarkDataChanged() {
  DS_LOG(9) << "marking data object id:" << dataObject_.GetObjectId() << " changed";
  dataObject_.Modify([](lua::DataObject& data) { data.MarkDirty(); });
}

void DataStore::OnDataChanged() {
  if (!weakTable_.is_valid()) return;
  // Also met while replication loads the data: the controller is a
  // script's, whose "__newindex" may raise.
  ReportingFailures(weakTable_.interpreter(), [this] {
    luabind::object controller = weakTable_["controller"];
    // Points the controller's "_sv" at the table the data object holds now; otherwise the script
    // would go on working with the old one.
    if (luabind::type(controller) == LUA_TTABLE) controller["_sv"] = GetData();
  });
}

// Prefers the state the data table belongs to. The store is asked only if this object is in one,
// as GetStore needs that; the result may be null and callers check it.
lua_State* DataStore::Interpreter() const {
  if (lua_State* L = GetData().interpreter()) return L;
  return IsValid() ? GetStore().GetInterpreter() : nullptr;
}

std::string DataStore::Describe() const {
  if (!weakTable_.is_valid()) return "weak table is not valid yet";
  luabind::object controller = weakTable_["controller"];
  if (!IsTruthy(controller)) return "controller is not valid yet";
  if (luabind::type(controller) != LUA_TTABLE) return "controller is not a table";
  // Read raw so that a log line does not run the controller's "__index".
  return ToText(luabind::rawget(controller, "__saved_variables"));
}

// A destroyed store named "a:b" with id 12 starts "[datastore id:12 ctrl:a:b(destroyed) ". Id 0 is
// printed while the object is in no store.
std::string DataStore::LogPrefix() const {
  return "[datastore id:" + std::to_string(IsValid() ? GetObjectId() : 0) +
         " ctrl:" + *controllerName_ + (*destroyed_ ? "(destroyed)" : "") + " " + Describe() + "] ";
}

// Asks the destroyed-controller script once per process and keeps the answer: -1 is not asked yet,
// 0 is off, 1 is on. A failure counts as off and is kept too, so the script is not asked again.
bool DataStore::IsLifetimeTrackingEnabled(lua_State* L) {
  static std::mutex mutex;
  static std::atomic<int> answer{-1};
  if (answer.load() >= 0) return answer.load() == 1;
  std::lock_guard<std::mutex> lock(mutex);
  // Checked again under the lock: a thread that waited here finds the answer the first one stored.
  if (answer.load() >= 0) return answer.load() == 1;
  bool enabled = false;
  lua::CallGuard guard(L);
  try {
    luabind::object script = lua::ScriptHost::GetScriptHost(L)->RequireScript(kDestroyedController);
    luabind::object query = ModuleFunction(script, "__is_tracking_enabled");
    if (IsTruthy(query)) {
      luabind::object result = luabind::call_function<luabind::object>(query);
      // Lands in the catch below, so an answer of the wrong type disables tracking like a script
      // error does.
      if (luabind::type(result) != LUA_TBOOLEAN) throw std::logic_error("not a boolean");
      enabled = luabind::object_cast<bool>(result);
    }
  } catch (const std::exception&) {
    LOG(om.data_store, 1)
        << "error calling __is_tracking_enabled.  disabling controller lifetime tracking";
    enabled = false;
  }
  LOG(om.data_store, 5) << "controller lifetime tracking is " << (enabled ? "enabled" : "disabled");
  answer = enabled ? 1 : 0;
  return enabled;
}

// Resolves the controller's name to a script path, empty when there is none. A name without a
// colon is taken as the path itself; "a:b" is looked up as entry "b" in mod a's manifest, in the
// section named by the controller type.
std::string DataStore::GetControllerUri() const {
  std::string name = *controllerName_;
  if (*destroyed_) {
    lua_State* L = Interpreter();
    if (L && IsLifetimeTrackingEnabled(L)) {
      DS_LOG(9) << "controller is destroyed.  using \"veldrin:destroyed_controller\" for "
                   "controller name.";
      // The replacement name goes through the same manifest lookup below as any other.
      name = "veldrin:destroyed_controller";
    }
  }
  std::string uri;
  const std::string::size_type colon = name.find(':');
  if (colon == std::string::npos) {
    uri = name;
  } else {
    // Split at the first colon: "a:b:c" gives mod "a" and entry "b:c".
    const std::string mod = name.substr(0, colon);
    const std::string entry = name.substr(colon + 1);
    std::string section = *controllerType_;
    // Off the server thread type "x" reads section "client_x", so one name can lead to a different
    // script on each side.
    if (!IsServerThread()) section = "client_" + section;
    if (IsModName(mod)) {
      res::ResourceManager::GetInstance().LookupManifest(mod, [&](const res::Manifest& manifest) {
        const json::Node block = manifest.node.Get<json::Node>(section, json::Node());
        // A section of another kind was reported when the mod loaded.
        if (block.GetType() == json::JSON_NODE) uri = block.Get<std::string>(entry, std::string());
      });
    }
  }
  // Saved games and manifests name the script: it must stay inside the mods.
  return IsModPath(uri) ? uri : std::string();
}

luabind::object DataStore::CreateController(const std::shared_ptr<DataStore>& self,
                                            const std::string& type, const std::string& name,
                                            int flags) {
  // Type and name must be set before InitializeController, which finds the script through them.
  controllerType_ = type;
  controllerName_ = name;
  InitializeController(self, flags);
  RestoreController(self, flags, false);
  // Fetched before the keep-alive goes: on the server the table is weak, and this strong reference
  // is what stops the collector from taking a Lua-managed controller before the caller has it. If
  // no controller was made, the result is an invalid object.
  luabind::object result = GetController();
  ClearKeepAlive();
  return result;
}

// Runs the controller's script and links the new controller to this store. A call made when the
// table already exists changes nothing, flags included. The steps that find no state, path or
// controller return without creating the table, which is how later methods tell that there is no
// controller.
void DataStore::InitializeController(const std::shared_ptr<DataStore>& self, int flags) {
  DS_LOG(9) << "initializing controller";
  if (weakTable_.is_valid()) {
    DS_LOG(9) << "controller weak table is already valid.  returning.";
    return;
  }
  // Flags are added to those already set, not replaced.
  flags_ = *flags_ | flags;
  lua_State* L = Interpreter();
  if (!L) {
    DS_LOG(1) << "no lua state for the controller.  returning.";
    return;
  }
  const std::string uri = GetControllerUri();
  if (uri.empty()) {
    DS_LOG(9) << "controller has no uri.  returning.";
    return;
  }
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(L);
  ReportingFailures(L, [&] {
    luabind::object factory = host->RequireScript(uri);
    if (!IsTruthy(factory)) {
      DS_LOG(9) << "could not require controller script \"" << uri << "\".";
      return;
    }
    luabind::object controller = luabind::call_function<luabind::object>(factory);
    if (!IsTruthy(controller)) return;
    luabind::object back;
    // Ownership runs one way. A native store holds the controller through keepAlive_, so the
    // controller gets a weak wrapper; a shared pointer there would form a cycle and neither would
    // be freed. Otherwise the controller owns the store through a shared pointer, and the weak
    // table lets the controller be collected.
    if (*flags_ & kNativelyManaged) {
      DS_LOG(9) << "initializing controller " << uri << " (weak)";
      back = luabind::object(L, DataStoreRefWrapper{self});
    } else {
      DS_LOG(9) << "initializing controller " << uri << " (strong)";
      back = host->CastObjectToLua(self);
    }
    // Outlasts the local handle: the controller must survive until RestoreController has run and
    // ClearKeepAlive decides.
    keepAlive_ = controller;
    SetController(controller);
    controller["__saved_variables"] = back;
    DS_LOG(9) << "initializing datastore with persistance.lua...";
    // Called after "__saved_variables" is in place, so the set-up script can reach the store from
    // the controller.
    luabind::object setUp =
        ModuleFunction(host->RequireScript(kPersistence), "initialize_data_store");
    if (IsTruthy(setUp)) luabind::call_function<void>(setUp, controller);
  });
  if (weakTable_.is_valid()) {
    DS_LOG(9) << "after creating controller, weak value is " << TypeOf(weakTable_["controller"]);
  }
}

// Gives an invalid object before a controller was set, and nil once a weakly held one was
// collected. Callers test both with IsTruthy.
luabind::object DataStore::GetController() const {
  if (!weakTable_.is_valid()) {
    DS_LOG(9) << "weak table is invalid in GetController().  returning LUA_TNIL";
    return luabind::object();
  }
  luabind::object controller = weakTable_["controller"];
  DS_LOG(9) << "keep alive controller is " << TypeOf(keepAlive_) << " in GetController()";
  DS_LOG(9) << "weak value is " << TypeOf(controller);
  DS_LOG(9) << "returning controller " << TypeOf(controller) << " in GetController()";
  return controller;
}

void DataStore::SetController(const luabind::object& controller) {
  lua_State* L = controller.interpreter();
  if (!L) {
    DS_LOG(1) << "set controller without a lua value.  ignoring.";
    return;
  }
  if (!weakTable_.is_valid()) {
    weakTable_ = luabind::newtable(L);
    // On the server thread the values are weak, so this table does not keep the controller alive.
    // On other threads the table is an ordinary one and holds the controller until it is released.
    if (IsServerThread()) {
      luabind::object meta = luabind::newtable(L);
      meta["__mode"] = "v";
      luabind::setmetatable(weakTable_, meta);
      DS_LOG(9) << "creating weak table.";
    }
  }
  weakTable_["controller"] = controller;
  DS_LOG(9) << "in set controller, controller value is " << TypeOf(controller) << ", weak value is "
            << TypeOf(weakTable_["controller"]);
}

// Ends the strong hold taken during creation. For a natively managed store that hold is the
// ownership itself, so it stays.
void DataStore::ClearKeepAlive() {
  if (*flags_ & kNativelyManaged) {
    DS_LOG(9) << "preserving keep alive reference to controller of cpp managed datastore";
    return;
  }
  DS_LOG(9) << "clearing keep alive reference";
  keepAlive_ = luabind::object();
}

// Replaces the controller's destroy method with DestroyHook and remembers the original for
// CallLuaDestructor. Needs the controller table to exist, and does nothing for a store already
// destroyed.
void DataStore::PatchDestroy() {
  if (!weakTable_.is_valid()) return;
  // A second patch would capture nothing new: the hook is never the
  // destructor, and a destructor once captured is kept.
  if (IsTruthy(controllerDestructor_)) {
    DS_LOG(1) << "lua :destroy() method already patched.  skipping.";
    return;
  }
  if (*destroyed_) {
    DS_LOG(9) << "skipping patch of lua :destroy() method in datastore which is already "
                 "destroyed.";
    return;
  }
  DS_LOG(9) << "patching lua :destroy() method.";
  luabind::object controller = weakTable_["controller"];
  if (luabind::type(controller) != LUA_TTABLE) return;
  lua_State* L = controller.interpreter();
  // Pushed to make a Lua value of the C function; the object takes its own reference, so the stack
  // slot can go.
  lua_pushcfunction(L, &DestroyHook);
  luabind::object hook(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  luabind::object meta = MetatableOf(controller);
  if (luabind::type(meta) == LUA_TTABLE) {
    luabind::object destroy = meta["destroy"];
    // The hook is refused as a destructor: captured, it would be called from CallLuaDestructor and
    // lead straight back into Destroy.
    if (luabind::type(destroy) == LUA_TFUNCTION && !IsDestroyHook(destroy)) {
      controllerDestructor_ = destroy;
    }
  }
  if (!IsTruthy(controllerDestructor_)) {
    // The fallback when the metatable has no destroy of its own. This is a normal read, so it also
    // finds a method inherited through "__index".
    luabind::object destroy = controller["destroy"];
    if (luabind::type(destroy) == LUA_TFUNCTION && !IsDestroyHook(destroy)) {
      controllerDestructor_ = destroy;
    }
  }
  // Set on the controller rather than its metatable, so others of the same class are not
  // redirected. It happens even when no destructor was found, so destroy() still reaches the
  // store.
  controller["destroy"] = hook;
}

// Must run while the Lua state is open, since dropping a luabind object releases a reference
// inside that state. Afterwards the store behaves as one without a controller.
void DataStore::ReleaseLuaReferences() {
  DS_LOG(9) << "releasing lua references";
  weakTable_ = luabind::object();
  keepAlive_ = luabind::object();
  controllerDestructor_ = luabind::object();
  // Not announced: the state goes, nobody is left to hear it.
  const_cast<lua::DataObject&>(dataObject_.Get()).ReleaseTable();
}

// Does this for every live data store of one store, ahead of that store's Lua state going away.
void DataStore::ReleaseLuaReferencesOf(const dm::Store& store) {
  for (const auto& object : store.GetLiveObjectsOfType(kObjectType))
    std::static_pointer_cast<DataStore>(object)->ReleaseLuaReferences();
}

void DataStore::Destroy(lua_State* L) {
  // Set before anything can return, so the store counts as destroyed even without a controller or
  // Lua state, and code run by the destructor already sees it.
  destroyed_ = true;
  if (!IsTruthy(weakTable_) || !L) return;
  CallLuaDestructor(L);
}

void DataStore::CallLuaDestructor(lua_State* L) {
  luabind::object controller = GetController();
  if (!IsTruthy(controller)) {
    DS_LOG(5) << "no controller in CallLuaDestructor.  ignoring.";
    return;
  }
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(L);
  if (IsTruthy(controllerDestructor_)) {
    DS_LOG(5) << "calling lua destructor";
    luabind::object destructor = controllerDestructor_;
    // Cleared before the call. A destructor that calls destroy() on itself comes back through the
    // hook, finds nothing captured and does not run a second time.
    controllerDestructor_ = luabind::object();
    ReportingFailures(L, [&] {
      // Function first, then its one argument, as the protected call below expects: 1 argument, 0
      // results.
      destructor.push(L);
      controller.push(L);
      lua::CallOutSite site("component destroy");
      host->ProtectedCall(L, 1, 0);
    });
  } else {
    DS_LOG(5) << "no lua destructor (or has been wiped out by previous call)";
  }
  DS_LOG(5) << "converting controller into a veldrin:destroyed_controller...";
  // Guarded separately from the destructor, so a failure there that is merely reported does not
  // skip the conversion.
  ReportingFailures(L, [&] {
    luabind::object hook =
        ModuleFunction(host->RequireScript(kDestroyedController), "__on_controller_destroyed");
    if (IsTruthy(hook)) {
      hook.push(L);
      controller.push(L);
      host->ProtectedCall(L, 1, 0);
    }
  });
}

// Needs InitializeController to have created the controller table. With callRestore the
// persistence script first receives the controller and the saved data; CreateController passes
// false, as a new controller has nothing to restore.
void DataStore::RestoreController(const std::shared_ptr<DataStore>&, int flags, bool callRestore) {
  if (!weakTable_.is_valid()) {
    DS_LOG(9) << "controller must be initialized before restore!";
    return;
  }
  flags_ = *flags_ | flags;
  DS_LOG(9) << "restoring controller";
  lua_State* L = Interpreter();
  if (!L) return;
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(L);
  ReportingFailures(L, [&] {
    luabind::object controller = GetController();
    if (!IsTruthy(controller)) return;
    if (callRestore) {
      luabind::object data = GetData();
      luabind::object restore =
          ModuleFunction(host->RequireScript(kPersistence), "restore_data_store");
      if (IsTruthy(restore)) luabind::call_function<void>(restore, controller, data);
    }
    // Read after the restore script, which may have put another table in "_sv". Whatever stands
    // there now becomes the store's data.
    SetData(controller["_sv"]);
    PatchDestroy();
  });
  if (weakTable_.is_valid()) {
    DS_LOG(9) << "after creating controller, weak value is " << TypeOf(weakTable_["controller"]);
  }
}

// The client's counterpart of initialize and restore. It runs no persistence script, and the
// replicated data is handed to the controller rather than taken from it.
void DataStore::RestoreClientController(const std::shared_ptr<DataStore>& self) {
  if (weakTable_.is_valid()) return;
  // Natively managed, so keepAlive_ is the lasting hold on the controller and the link back to the
  // store is weak.
  flags_ = *flags_ | kNativelyManaged;
  DS_LOG(9) << "restoring client version of controller";
  lua_State* L = Interpreter();
  if (!L) {
    DS_LOG(1) << "no lua state for the controller.  returning.";
    return;
  }
  const std::string uri = GetControllerUri();
  if (uri.empty()) return;
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(L);
  ReportingFailures(L, [&] {
    luabind::object factory = host->RequireScript(uri);
    if (!IsTruthy(factory)) return;
    luabind::object controller = luabind::call_function<luabind::object>(factory);
    if (!IsTruthy(controller)) return;
    keepAlive_ = controller;
    luabind::object back(L, DataStoreRefWrapper{self});
    SetController(controller);
    controller["__saved_variables"] = back;
    // Set after the script has run, so it replaces any "_sv" the script made.
    controller["_sv"] = GetData();
    PatchDestroy();
  });
  if (weakTable_.is_valid()) {
    DS_LOG(9) << "after creating controller, weak value is " << TypeOf(weakTable_["controller"]);
  }
}

// Walks the data and replaces each data store found in it with that store's controller, so scripts
// find controllers where the save held references. With {a = store, b = {c = store}} and a met
// first, a is replaced, b is entered, c is replaced, and then both tables are closed.
void DataStore::WalkData(const luabind::object& data, const luabind::object& visited) const {
  log::ScopedIndent indent;
  if (luabind::type(data) != LUA_TTABLE) {
    DS_LOG(7) << "object is not a table.  skipping.";
    return;
  }
  // The tables open in the walk, each where it stands: data nested to any
  // depth needs no call per level.
  struct Open {
    luabind::object table;
    luabind::iterator at;
  };
  std::vector<Open> open;
  const auto enter = [&](const luabind::object& table) {
    // Keyed by the table itself, so a table reached twice, or one that contains itself, is entered
    // once and the walk ends.
    if (luabind::type(visited[table]) != LUA_TNIL) {
      DS_LOG(5) << "already visited lua object while restoring datastore.  bailing";
      return;
    }
    visited[table] = true;
    open.push_back(Open{table, luabind::iterator(table)});
  };
  enter(data);
  while (!open.empty()) {
    // A default iterator is the end: this table is finished, and the walk goes on in the one that
    // led to it.
    if (open.back().at == luabind::iterator()) {
      open.pop_back();
      continue;
    }
    luabind::object table = open.back().table;
    const luabind::object key = open.back().at.key();
    const luabind::object value = *open.back().at;
    // On before the entry is seen to: a table entered grows `open`, and
    // setting a key the table holds keeps its traversal valid.
    ++open.back().at;
    if (luabind::type(value) == LUA_TTABLE) {
      DS_LOG(5) << "restoring table for key '" << KeyText(key) << "'";
      enter(value);
      continue;
    }
    DS_LOG(5) << "restoring value for key '" << KeyText(key) << "' = '" << ToText(value) << "'";
    const std::shared_ptr<DataStore> store = DataStoreOf(value);
    if (!store) {
      DS_LOG(7) << "table key '" << KeyText(key) << "' = '" << ToText(value)
                << "' is not a datastore.  ignoring";
      continue;
    }
    // Without a controller the entry stays a data store reference.
    luabind::object controller = ControllerForReference(store);
    if (!IsTruthy(controller)) {
      DS_LOG(7) << "table key '" << KeyText(key) << "' datastore " << store->GetObjectId()
                << " has no controller.  ignoring";
      continue;
    }
    // This key is the controller's link back to its store. DestroyHook expects a store there, so
    // it must not be turned into a controller.
    if (luabind::type(key) == LUA_TSTRING &&
        luabind::object_cast<std::string>(key) == "__saved_variables") {
      DS_LOG(7) << "table key '" << KeyText(key)
                << " not converting from a datastore back to a controller";
      continue;
    }
    DS_LOG(7) << "restoring table '" << KeyText(key) << "' datastore with '"
              << store->GetControllerName() << "' id:" << store->GetObjectId();
    table[key] = controller;
  }
}

// Runs WalkData once for data flagged as needing it; further calls return at once until the flag
// is set again.
void DataStore::RestoreControllerData() {
  if (!dataObject_->GetNeedsRestore()) return;
  DS_LOG(7) << "begin restore controller data... " << *controllerName_;
  // Cleared before the walk, so a call that comes back here while references are being resolved
  // does not start another. It stays cleared even if there is no Lua state or the walk fails.
  const_cast<lua::DataObject&>(dataObject_.Get()).SetNeedsRestore(false);
  lua_State* L = Interpreter();
  if (L) {
    // Each walk gets a new table of visited tables.
    ReportingFailures(L, [&] { WalkData(GetData(), luabind::newtable(L)); });
  }
  DS_LOG(7) << "... end restore controller... " << *controllerName_;
}

// Prints a fixed text that does not tell one store from another; LogPrefix carries the id and
// name.
std::ostream& operator<<(std::ostream& out, const DataStore&) { return out << "[DataStore]"; }

}  // namespace veldrin::om
