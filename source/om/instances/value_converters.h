#pragma once

// The type registry's converter kinds of the object model's own types: the
// selection's payload, the data store and its weak wrapper. Their checks
// keep the converters' source name, as logs and tests know it.
#include "dm/store.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/convert.h"
#include "lib/typeinfo/type.h"
#include "om/components/data_store.h"
#include "om/selection.h"
#include "protocols/store.pb.h"
#include "type_registry/value_converters.h"

namespace veldrin::type_registry {

namespace detail {

template <>
struct Payload<om::Selection> {
  static void Save(const om::Selection& value, Protocol::Value* cell) {
    value.SaveValue(cell->MutableExtension(Protocol::Selection::extension));
  }
  static void Load(const Protocol::Value& cell, om::Selection& value) {
    value.LoadValue(cell.GetExtension(Protocol::Selection::extension));
  }
};

}  // namespace detail

// The data store: Lua in a save file holds it, a client only a wrapper.
struct DataStoreConverters {
  using Type = om::DataStorePtr;

  static void SaveValue(const dm::Store& store, const luabind::object& value, Protocol::Value* cell,
                        int flags) {
    ReferenceConverters<om::DataStorePtr>::SaveValue(store, value, cell, flags);
  }

  static void LoadValue(const dm::Store& store, const Protocol::Value& cell, luabind::object& value,
                        int flags) {
    const int typeId = cell.type_id();
    ASSERT_AT(typeId == typeinfo::Type<om::DataStorePtr>::id, kConvertersFile, __LINE__);
    om::DataStorePtr dataStore = store.FetchObject<om::DataStore>(dm::LoadObjectRef(cell));
    lua_State* L = detail::LuaStateOf(store);
    if (flags & marshall::Convert::REMOTE) {
      value = luabind::object(L, om::DataStoreRefWrapper{dataStore});
    } else {
      value = dataStore ? luabind::object(L, dataStore) : detail::Nil(L);
    }
  }
};

// The weak wrapper of a data store, in either mode.
struct DataStoreRefConverters {
  using Type = om::DataStoreRefWrapper;

  static void SaveValue(const dm::Store&, const luabind::object& value, Protocol::Value* cell,
                        int) {
    const auto wrapper = luabind::object_cast<om::DataStoreRefWrapper>(value);
    cell->set_type_id(typeinfo::Type<om::DataStoreRefWrapper>::id);
    dm::SaveObjectRef(cell, detail::ObjectIdOf(wrapper.dataStore.lock()));
  }

  static void LoadValue(const dm::Store& store, const Protocol::Value& cell, luabind::object& value,
                        int) {
    const int typeId = cell.type_id();
    ASSERT_AT(typeId == typeinfo::Type<om::DataStoreRefWrapper>::id, kConvertersFile, __LINE__);
    const om::DataStorePtr dataStore = store.FetchObject<om::DataStore>(dm::LoadObjectRef(cell));
    value = luabind::object(detail::LuaStateOf(store), om::DataStoreRefWrapper{dataStore});
  }
};

}  // namespace veldrin::type_registry
