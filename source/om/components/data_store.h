#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/record.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/record_class.h"

namespace veldrin::om {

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
  static constexpr bool kLogsDestruction = false;
  static auto Fields() {
    return std::make_tuple(FieldRow("controller_name", &DataStore::controllerName_),
                           FieldRow("controller_type", &DataStore::controllerType_),
                           FieldRow("data_object", &DataStore::dataObject_),
                           FieldRow("destroyed", &DataStore::destroyed_, false),
                           FieldRow("flags", &DataStore::flags_, 0));
  }

  DataStore() = default;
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

 private:
  // "[datastore id:7 ctrl:name(destroyed) description] ", before every
  // "om.data_store" line.
  std::string LogPrefix() const;

  dm::Boxed<std::string, 5> controllerName_;
  dm::Boxed<std::string, 5> controllerType_;
  dm::DataObjectBox dataObject_;
  dm::Boxed<bool, 5> destroyed_;
  dm::Boxed<int, 5> flags_;
};

// "[DataStore]".
std::ostream& operator<<(std::ostream& out, const DataStore& dataStore);

}  // namespace veldrin::om
