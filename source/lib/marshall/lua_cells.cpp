#include "lib/marshall/lua_cells.h"

#include "dm/store.h"
#include "lib/marshall/convert.h"
#include "lib/marshall/lua_text.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace {

int FlagsOf(int type) { return type == Replication ? marshall::Convert::REMOTE : 0; }

}  // namespace

void SaveImpl<luabind::adl::object>::SaveValue(const Store& store, int type, Protocol::Value* cell,
                                               const luabind::adl::object& value) {
  marshall::Convert(store, FlagsOf(type)).ToProtobuf(value, cell);
}

void LoadImpl<luabind::adl::object>::LoadValue(const Store& store, int type,
                                               const Protocol::Value& cell,
                                               luabind::adl::object& value) {
  marshall::Convert(store, FlagsOf(type)).ToLua(cell, value);
}

void SaveImpl<lua::DataObject>::SaveValue(const Store& store, int type, Protocol::Value* cell,
                                          const lua::DataObject& value) {
  value.SaveValue(store, type, cell->MutableExtension(Protocol::LuaDataObject::extension));
}

void LoadImpl<lua::DataObject>::LoadValue(const Store& store, int type, const Protocol::Value& cell,
                                          lua::DataObject& value) {
  value.LoadValue(store, type, cell.GetExtension(Protocol::LuaDataObject::extension));
}

void ValueMemory<luabind::adl::object>::Add(const luabind::adl::object& value,
                                            MemoryProfile& profile) {
  profile["lua_object"][&value] = sizeof(value);
}

namespace detail {

void WriteDbgValue(DbgInfo& info, const luabind::adl::object& value) {
  info.os << marshall::LuaToString(value);
}

void WriteDbgValue(DbgInfo& info, const lua::DataObject& value) {
  info.os << value.GetJsonNode().Write();
}

}  // namespace detail

}  // namespace veldrin::dm
