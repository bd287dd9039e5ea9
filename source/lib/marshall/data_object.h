#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <luabind/object.hpp>

#include "dm/memory_profile.h"
#include "lib/json/node.h"

namespace Protocol {
class LuaDataObject;
}
namespace veldrin::dm {
class Store;
}

namespace veldrin::lua {

// A Lua table held by the data model: the table itself (always a reference
// in its host's main state, so no coroutine is kept alive by it), its JSON
// form computed lazily, whether the table was loaded and still waits for its
// owner to restore the references in it, and the owner's change callback.
// The thread of the table's state only.
class DataObject {
 public:
  // No table, clean, waiting for a restore.
  DataObject();
  explicit DataObject(const luabind::object& table);
  DataObject(const DataObject& other) = default;
  DataObject& operator=(const DataObject& other) = default;

  // A new reference to the same table.
  luabind::object GetDataObject() const;
  // The JSON form, converted again only after a change.
  const json::Node& GetJsonNode() const;
  void MarkDirty();
  // Replaces the table, then calls the change callback.
  void SetDataObject(const luabind::object& table);
  // Lets go of the table without a change notice, while its state is still
  // open; its JSON form stays.
  void ReleaseTable() { _table = luabind::object(); }

  bool GetNeedsRestore() const { return _needsRestore; }
  void SetNeedsRestore(bool needsRestore) { _needsRestore = needsRestore; }
  void SetDataChangedCb(std::function<void()> callback) { _changed = std::move(callback); }

  // The table into / out of the message through the marshaller, in remote
  // mode for the replication stream (type 2); the store's Lua state must
  // belong to a script host (std::logic_error otherwise, nothing touched).
  // A load marks the table dirty and waiting for a restore, then calls the
  // change callback; a load that fails leaves the table as it was.
  void SaveValue(const ::veldrin::dm::Store& store, int type, Protocol::LuaDataObject* msg) const;
  void LoadValue(const ::veldrin::dm::Store& store, int type, const Protocol::LuaDataObject& msg);

  // "lua_data_object", then the cached JSON under its own word.
  void GetMemoryProfile(::veldrin::dm::MemoryProfile& profile) const;

 private:
  // The category column of "lua.data" lines: whether the table has a
  // state, the state, and this object.
  std::string LogColumn() const;

  luabind::object _table;
  mutable json::Node _json;
  mutable int32_t _dirty = 0;
  bool _needsRestore = true;
  std::function<void()> _changed;
};

}  // namespace veldrin::lua
