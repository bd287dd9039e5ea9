#include "om/components/data_store.h"

#include <stdexcept>

#include "core/log.h"
#include "lib/json/node.h"
#include "om/assert_sites.h"

namespace veldrin::om {

DataStore::~DataStore() { LOG(om.data_store, 9) << LogPrefix() << "destroying datastore"; }

void DataStore::LoadFromJson(const json::Node&) {
  throw std::logic_error("not yet implemented: " + core::FormatSite(kDataStoreLoadFromJson));
}

void DataStore::GetDebugJson(json::Node& node) const {
  node = dataObject_->GetJsonNode();
  dm::Object::GetDebugJson(node);
  node.Set("__controller", *controllerName_);
}

luabind::object DataStore::GetData() const { return dataObject_->GetDataObject(); }

void DataStore::SetData(const luabind::object& table) {
  dataObject_.Modify([&table](lua::DataObject& data) { data.SetDataObject(table); });
}

void DataStore::MarkDataChanged() {
  dataObject_.Modify([](lua::DataObject& data) { data.MarkDirty(); });
}

std::string DataStore::LogPrefix() const {
  // The record holds no weak table of a controller, so the description is
  // the one for its absence.
  return "[datastore id:" + std::to_string(IsValid() ? GetObjectId() : 0) +
         " ctrl:" + *controllerName_ + (*destroyed_ ? "(destroyed)" : "") +
         " weak table is not valid yet] ";
}

std::ostream& operator<<(std::ostream& out, const DataStore&) { return out << "[DataStore]"; }

}  // namespace veldrin::om
