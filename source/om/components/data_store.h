#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/record.h"
#include "lib/lua/lua_headers.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/record_class.h"

namespace veldrin::om {

class DataStore;
using DataStorePtr = std::shared_ptr<DataStore>;

// What Lua holds of a data store it must not keep alive: the back reference
// of a natively managed controller, and a Lua component without one.
class DataStoreRefWrapper {
 public:
  std::weak_ptr<DataStore> dataStore;
};

// The replicated record behind a Lua component or a Lua controller: the
// controller's script, its saved data (the controller's "_sv" table), a
// destroyed mark and the flags word. The controller itself is never a
// field: it is built again from the script after every load.
class DataStore : public RecordClass<DataStore, dm::Record> {
 public:
  // Bit 0 of "flags": the data store is held on the native side.
  static constexpr int kNativelyManaged = 1;

  static constexpr const char* kClassName = "data_store";
  static constexpr int kObjectType = 1004;
  static constexpr const char* kMemoryKey = "DataStore";
  static auto Fields() {
    return std::make_tuple(FieldRow("controller_name", &DataStore::controllerName_),
                           FieldRow("controller_type", &DataStore::controllerType_),
                           FieldRow("data_object", &DataStore::dataObject_),
                           FieldRow("destroyed", &DataStore::destroyed_, false),
                           FieldRow("flags", &DataStore::flags_, 0));
  }

  DataStore();
  ~DataStore() override;

  // Data stores are never made from JSON: throws std::logic_error.
  void LoadFromJson(const json::Node& node) override;
  // The data's JSON form, the object's entries and "__controller".
  void GetDebugJson(json::Node& node) const override;

  const std::string& GetControllerName() const { return *controllerName_; }
  const std::string& GetControllerType() const { return *controllerType_; }
  const lua::DataObject& GetDataObject() const { return *dataObject_; }
  luabind::object GetData() const;
  // Replaces the data table, announced like any field write.
  void SetData(const luabind::object& table);
  // The table was changed in place: traces and replication see it again.
  void MarkDataChanged();
  dm::DataObjectBox& GetDataObjectField() { return dataObject_; }
  bool IsDestroyed() const { return *destroyed_; }
  int GetFlags() const { return *flags_; }

  // The controller. Scripts run under protected calls; their failures are
  // reported through the script host and leave the data store as far as it
  // got. Without a controller the Lua values are empty.
  luabind::object CreateController(const std::shared_ptr<DataStore>& self, const std::string& type,
                                   const std::string& name, int flags);
  void InitializeController(const std::shared_ptr<DataStore>& self, int flags);
  luabind::object GetController() const;
  void SetController(const luabind::object& controller);
  void ClearKeepAlive();
  // Lets go of everything it holds in the Lua state (the controller's weak
  // table and keep-alive, its destructor, the data table), for a data store
  // that C++ keeps past the state's end. The JSON form of the data stays.
  void ReleaseLuaReferences();
  // The same for every live data store of `store`, before its state goes.
  static void ReleaseLuaReferencesOf(const dm::Store& store);
  // Marks the data store destroyed, then runs the controller's destructor.
  void Destroy(lua_State* L);
  // The controller's own destroy, once, then the destroyed-controller hook.
  void CallLuaDestructor(lua_State* L);
  // The script of the controller; empty when there is none or its name
  // does not stay inside the mods.
  std::string GetControllerUri() const;
  static bool IsLifetimeTrackingEnabled(lua_State* L);

  // After a load.
  void RestoreController(const std::shared_ptr<DataStore>& self, int flags, bool callRestore);
  void RestoreClientController(const std::shared_ptr<DataStore>& self);
  // Data store references inside the data become their controllers.
  void RestoreControllerData();

 private:
  // "[datastore id:7 ctrl:name(destroyed) description] ", before every
  // "om.data_store" line.
  std::string LogPrefix() const;
  std::string Describe() const;
  // The state of the data table, else the store's; null when neither has
  // one.
  lua_State* Interpreter() const;
  // Points the controller's "destroy" at the hook that destroys a
  // Lua-managed data store, keeping the controller's own as destructor.
  void PatchDestroy();
  void OnDataChanged();
  // The data and the tables below it, each walked once, to any depth.
  void WalkData(const luabind::object& data, const luabind::object& visited) const;

  luabind::object weakTable_;
  luabind::object keepAlive_;
  luabind::object controllerDestructor_;

  dm::Boxed<std::string, 5> controllerName_;
  dm::Boxed<std::string, 5> controllerType_;
  dm::DataObjectBox dataObject_;
  dm::Boxed<bool, 5> destroyed_;
  dm::Boxed<int, 5> flags_;
};

// "[DataStore]".
std::ostream& operator<<(std::ostream& out, const DataStore& dataStore);

}  // namespace veldrin::om
