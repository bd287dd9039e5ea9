// DataStore (the strong form), DataStoreRefWrapper and DataObject. The
// store members take a null data store as absent and give neutral results;
// the wrapper hands them its locked reference.
#include <memory>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "lib/lua/om/data_store_ref_wrapper.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "lib/marshall/data_object.h"
#include "lib/marshall/lua_maps.h"
#include "lib/marshall/storable.h"
#include "om/components/data_store.h"

// Gives scripts their view of a data store: reading, replacing, editing, tracing and resetting its
// data, and handling its controller. The free functions on a shared pointer hold the behaviour,
// and the wrapper functions lock their weak reference for the length of one call and forward to
// them or ask the store directly. ModifyData and Reset call into Lua, so they catch failures,
// finish their work on the store and only then report to the host. RegisterLuaType at the end
// binds both sets under the same names, so a script can mostly use either form alike.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::DataStore", veldrin::om::DataStore)
VELDRIN_LUA_TYPE_NAME("class veldrin::om::DataStoreRefWrapper",
                      veldrin::lua::om::DataStoreRefWrapper)
VELDRIN_LUA_TYPE_NAME("class veldrin::lua::DataObject", veldrin::lua::DataObject)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::DataStore;
using DataStorePtr = std::shared_ptr<DataStore>;
using DataTrace = ::veldrin::dm::BoxedTrace<::veldrin::dm::DataObjectBox>;

// DataObject.

std::string DataObjectText(const std::shared_ptr<DataObject>&) {
  return IdentityOf<DataObject>().shortText;
}

// A data object has no JSON form of its own: the data store writes it.
std::string DataObjectToJson(const std::shared_ptr<DataObject>& data) {
  // Only a null pointer has a text here. A live object makes the call throw, so a script that
  // tries to serialize one gets an error and no misleading string.
  if (!data) return "null";
  throw std::invalid_argument("cannot convert DataObject> to json");
}

// DataStore.

bool IsValid(const DataStorePtr& store) { return store != nullptr; }

// The id belongs to the data field inside the store and differs in source from the store's own id,
// which WrapperGetId returns. 0 stands for no store.
int GetDataObjectId(const DataStorePtr& store) {
  return store ? static_cast<int>(store->GetDataObjectField().GetObjectId()) : 0;
}

// Returns the store so that scripts can chain calls; a null store comes back as null and the data
// is ignored.
DataStorePtr SetData(const DataStorePtr& store, const luabind::object& data) {
  if (!store) return store;
  // Has to come before SetData: when the check throws, the store still holds its old data.
  marshall::RequireStorable(store->GetStore(), data, store->kClassName);
  store->SetData(data);
  return store;
}

luabind::object GetData(const DataStorePtr& store) {
  return store ? store->GetData() : luabind::object();
}

// Runs on the calling thread, which is running and so free to call on: a
// coroutine's caller (the host's callback thread too) is in the middle of
// resuming it. A failure, a Lua error included, is reported there and the
// data counts as changed all the same.
void ModifyData(lua_State* L, const DataStorePtr& store, const luabind::object& function) {
  if (!store) return;
  ScriptHost* host = ScriptHost::GetScriptHost(L);
  lua_State* const thread = L;
  try {
    CallGuard guard(thread);
    // A Lua call wants the function below its arguments, so it is pushed first. One argument and
    // no results: what the function returns is dropped, so it has to change the data in place.
    function.push(thread);
    store->GetData().push(thread);
    host->ProtectedCall(thread, 1, 0);
  } catch (const std::exception& error) {
    // Marked first: the report passes the failure on when the host does not
    // filter, and the function may have changed the data before it failed.
    store->MarkDataChanged();
    host->ReportCStackException(thread, error);
    return;
  }
  // The catch branch has marked the data and returned by itself, so a call marks it once whether
  // the function succeeds or fails.
  store->MarkDataChanged();
}

// The trace sits on the data field, so it is about the data, while WrapperTrace follows the store
// object. A null store gives an empty object and no trace, which a script has to allow for before
// it sets a callback.
luabind::object TraceData(lua_State* L, const DataStorePtr& store, const char* reason,
                          int category) {
  if (!store) return luabind::object();
  return luabind::object(L, std::make_shared<BoxedTraceWrapper<DataTrace>>(
                                store->GetDataObjectField().TraceChanges(reason, category)));
}
// The form without a category uses 5: trace_data("ui") does the same as trace_data("ui", 5).
luabind::object TraceDataAsync(lua_State* L, const DataStorePtr& store, const char* reason) {
  return TraceData(L, store, reason, 5);
}

std::string GetControllerName(const DataStorePtr& store) {
  return store ? store->GetControllerName() : std::string();
}

// For data edited in place outside ModifyData: nothing here notices a write to a table that a
// script got from GetData, so the script has to announce it.
DataStorePtr MarkChanged(const DataStorePtr& store) {
  if (store) store->MarkDataChanged();
  return store;
}

// The store is handed to its own member because a member function sees only a plain this pointer;
// the argument gives it the shared one.
luabind::object CreateController(const DataStorePtr& store, const std::string& name) {
  if (!store) return luabind::object();
  return store->CreateController(store, "controllers", name, 0);
}

DataStorePtr SetController(const DataStorePtr& store, const luabind::object& controller) {
  if (store) store->SetController(controller);
  return store;
}

void Destroy(lua_State* L, const DataStorePtr& store) {
  if (store) store->Destroy(L);
}

// The controller's saved variables become the data again. A controller
// whose "_sv" is no table keeps the data as it is.
void Reset(lua_State* L, const DataStorePtr& store) {
  if (!store) return;
  ScriptHost* host = ScriptHost::GetScriptHost(L);
  // Both ways out of Reset need these two steps, in this order: the controller is linked to the
  // data before the keep-alive reference goes. RestoreDatastoreControllers keeps the same order
  // after a load.
  const auto relink = [&store] {
    store->RestoreControllerData();
    store->ClearKeepAlive();
  };
  try {
    CallGuard guard(L);
    luabind::object data = store->GetData();
    luabind::object controller = store->GetController();
    // is_valid asks whether the object refers to a Lua value at all; the second test turns away
    // nil and false, which would raise an error when indexed below.
    if (controller.is_valid() && controller) {
      luabind::object persistence = host->RequireScript("/veldrin/lib/persistence.lua");
      if (persistence.is_valid() && persistence && luabind::type(persistence) == LUA_TTABLE) {
        // Optional: without the module or the function the reset goes on. It runs before "_sv" is
        // read, so whatever it writes there is what the store takes over.
        luabind::object force = persistence["force_set_save_data"];
        if (force.is_valid() && force) {
          luabind::call_function<luabind::object>(force, controller, data);
        }
      }
      // Read only now, after the script function above. With "_sv" = {hp = 3} that table goes to
      // SetData; with "_sv" nil the data stays and a line is logged.
      luabind::object saved = controller["_sv"];
      if (luabind::type(saved) == LUA_TTABLE) {
        store->SetData(saved);
      } else {
        LOG(om.data_store, 1) << "reset of datastore " << store->GetObjectId()
                              << ": controller has no _sv table.  keeping the data.";
      }
    }
  } catch (const std::exception& error) {
    // Before the report, which passes the failure on when the host does not
    // filter: the keep-alive must not outlive a failed reset.
    relink();
    host->ReportCStackException(L, error);
    return;
  }
  // Also reached without a controller or without an "_sv" table, since neither case throws; the
  // keep-alive is dropped then as well.
  relink();
}

// DataStoreRefWrapper: the same members on the locked reference.

DataStorePtr Locked(const DataStoreRefWrapper& wrapper) { return wrapper.dataStore.lock(); }

std::string WrapperText(const DataStoreRefWrapper& wrapper) {
  // Locked once and kept, so the store that is tested is the one whose id is printed, as in
  // "[DataStoreRefWrapper 42]" for id 42.
  const DataStorePtr store = Locked(wrapper);
  if (!store) return "[DataStoreRefWrapper invalid]";
  return "[DataStoreRefWrapper " + std::to_string(store->GetObjectId()) + "]";
}
// Compares the stores, not the wrappers: two wrappers made apart are equal when they refer to one
// store. Two expired wrappers are equal too, since both lock to null.
bool WrapperEquals(const DataStoreRefWrapper& a, const DataStoreRefWrapper& b) {
  return Locked(a) == Locked(b);
}
bool WrapperIsValid(const DataStoreRefWrapper& wrapper) { return Locked(wrapper) != nullptr; }
int WrapperTypeId(const DataStoreRefWrapper&) { return 10000; }
// Writes the store's address, not its data. An expired reference becomes the text null and raises
// no error, unlike in WrapperGetAddress.
std::string WrapperToJson(const DataStoreRefWrapper& wrapper) {
  const DataStorePtr store = Locked(wrapper);
  return store ? store->GetObjectAddress() : std::string("null");
}
// An expired reference is an error here, with the name of the call in its message, while
// get_data_object_id answers 0 for it.
int WrapperGetId(const DataStoreRefWrapper& wrapper) {
  return static_cast<int>(
      LockOrThrow(wrapper.dataStore, "invalid reference in native get_id")->GetObjectId());
}
std::string WrapperGetAddress(const DataStoreRefWrapper& wrapper) {
  return LockOrThrow(wrapper.dataStore, "invalid reference in native get_address")
      ->GetObjectAddress();
}
std::shared_ptr<TraceWrapper> WrapperTrace(const DataStoreRefWrapper& wrapper, const char* reason,
                                           int category) {
  const DataStorePtr store =
      LockOrThrow(wrapper.dataStore, "invalid reference in native :trace_changes");
  return std::make_shared<TraceWrapper>(store->TraceObjectChanges(reason, category), *store);
}
std::shared_ptr<TraceWrapper> WrapperTraceAsync(const DataStoreRefWrapper& wrapper,
                                                const char* reason) {
  return WrapperTrace(wrapper, reason, 5);
}
int WrapperGetDataObjectId(const DataStoreRefWrapper& wrapper) {
  return GetDataObjectId(Locked(wrapper));
}
// The strong pointer that SetData returns is dropped and the wrapper given back, so a chained call
// does not leave the script owning the store.
DataStoreRefWrapper WrapperSetData(const DataStoreRefWrapper& wrapper,
                                   const luabind::object& data) {
  SetData(Locked(wrapper), data);
  return wrapper;
}
luabind::object WrapperGetData(const DataStoreRefWrapper& wrapper) {
  return GetData(Locked(wrapper));
}
void WrapperModifyData(lua_State* L, const DataStoreRefWrapper& wrapper,
                       const luabind::object& function) {
  // The pointer made by Locked lives until ModifyData returns, so the store outlasts the script
  // function even if that function gives up the last other reference.
  ModifyData(L, Locked(wrapper), function);
}
luabind::object WrapperTraceData(lua_State* L, const DataStoreRefWrapper& wrapper,
                                 const char* reason, int category) {
  // An expired reference gives an empty object here, whereas trace throws for it.
  return TraceData(L, Locked(wrapper), reason, category);
}
luabind::object WrapperTraceDataAsync(lua_State* L, const DataStoreRefWrapper& wrapper,
                                      const char* reason) {
  return TraceData(L, Locked(wrapper), reason, 5);
}
std::string WrapperGetControllerName(const DataStoreRefWrapper& wrapper) {
  return GetControllerName(Locked(wrapper));
}
luabind::object WrapperCreateController(const DataStoreRefWrapper& wrapper,
                                        const std::string& name) {
  return CreateController(Locked(wrapper), name);
}
DataStoreRefWrapper WrapperSetController(const DataStoreRefWrapper& wrapper,
                                         const luabind::object& controller) {
  SetController(Locked(wrapper), controller);
  return wrapper;
}
void WrapperDestroy(lua_State* L, const DataStoreRefWrapper& wrapper) {
  // The locked pointer keeps the store in memory until Destroy has returned.
  Destroy(L, Locked(wrapper));
}
void WrapperReset(lua_State* L, const DataStoreRefWrapper& wrapper) { Reset(L, Locked(wrapper)); }
DataStoreRefWrapper WrapperMarkChanged(const DataStoreRefWrapper& wrapper) {
  MarkChanged(Locked(wrapper));
  return wrapper;
}

}  // namespace

// Registers three Lua classes in one scope. The short names set, get and modify are bound to the
// same functions as the long ones, so a change to one of those functions reaches both. Names bound
// twice, such as trace_data, are overloads that luabind tells apart by the arguments.
template <>
luabind::scope RegisterLuaType<DataStore>(lua_State* L) {
  luabind::class_<DataObject, std::shared_ptr<DataObject>> data(ClassName("DataObject"));
  AddTypeMembers(data, &DataObjectText);
  AddUserdataTypeId<301>(data);
  data.def("__tojson", &DataObjectToJson);

  auto store = RegisterObjectClass<DataStore, ObjectForm::kStrong>(L, "DataStore");
  store.def("is_valid", &IsValid)
      .def("get_data_object_id", &GetDataObjectId)
      .def("set", &SetData)
      .def("set_data", &SetData)
      .def("get", &GetData)
      .def("get_data", &GetData)
      .def("modify", &ModifyData)
      .def("modify_data", &ModifyData)
      .def("trace_data", &TraceData)
      .def("trace_data", &TraceDataAsync)
      .def("get_controller_name", &GetControllerName)
      .def("mark_changed", &MarkChanged)
      .def("create_controller", &CreateController)
      .def("set_controller", &SetController)
      .def("reset", &Reset)
      .def("destroy", &Destroy);

  // The wrapper is a plain value class that does not go through RegisterObjectClass, so its id,
  // address, trace, equality and JSON members are bound one by one here.
  luabind::class_<DataStoreRefWrapper> wrapper(ClassName("DataStoreRefWrapper"));
  AddTypeMembers(wrapper, &WrapperText);
  wrapper.def("__eq", &WrapperEquals)
      .def("is_valid", &WrapperIsValid)
      .def("__get_userdata_type_id", &detail::UserdataTypeIdAlone<10000>)
      .def("__get_userdata_type_id", &WrapperTypeId)
      .def("__tojson", &WrapperToJson)
      .def("serialize", &WrapperToJson)
      .def("get_id", &WrapperGetId)
      .def("get_address", &WrapperGetAddress)
      .def("trace", &WrapperTrace)
      .def("trace", &WrapperTraceAsync)
      .def("get_data_object_id", &WrapperGetDataObjectId)
      .def("set", &WrapperSetData)
      .def("set_data", &WrapperSetData)
      .def("get", &WrapperGetData)
      .def("get_data", &WrapperGetData)
      .def("modify", &WrapperModifyData)
      .def("modify_data", &WrapperModifyData)
      .def("trace_data", &WrapperTraceData)
      .def("trace_data", &WrapperTraceDataAsync)
      .def("get_controller_name", &WrapperGetControllerName)
      .def("mark_changed", &WrapperMarkChanged)
      .def("create_controller", &WrapperCreateController)
      .def("set_controller", &WrapperSetController)
      .def("reset", &WrapperReset)
      .def("destroy", &WrapperDestroy);
  return (data, std::move(store), wrapper);
}

}  // namespace veldrin::lua::om
