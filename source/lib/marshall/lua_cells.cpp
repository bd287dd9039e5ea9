/*
 * Connects the data model's save and load hooks to the Lua marshaller. Plain Lua values go through
 * Convert, data objects through their own SaveValue and LoadValue into a message extension of the
 * cell. Both saves turn a failure into UnwritableValue, while loads let the marshaller's exception
 * through unchanged.
 */
#include "lib/marshall/lua_cells.h"

#include <exception>

#include "dm/store.h"
#include "dm/unwritable_value.h"
#include "lib/marshall/convert.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace {

// Only the replication stream selects remote mode; any other type gives flags 0, which writes
// private keys too.
int FlagsOf(int type) { return type == Replication ? marshall::Convert::REMOTE : 0; }

// Keeps just the message of a std::exception; anything thrown that is not derived from it passes
// through untouched.
template <typename Write>
void WriteOrRefuse(Write&& write) {
  try {
    write();
  } catch (const std::exception& error) {
    throw UnwritableValue(error.what());
  }
}

}  // namespace

void SaveImpl<luabind::adl::object>::SaveValue(const Store& store, int type, Protocol::Value* cell,
                                               const luabind::adl::object& value) {
  WriteOrRefuse([&] { marshall::Convert(store, FlagsOf(type)).ToProtobuf(value, cell); });
}

void LoadImpl<luabind::adl::object>::LoadValue(const Store& store, int type,
                                               const Protocol::Value& cell,
                                               luabind::adl::object& value) {
  marshall::Convert(store, FlagsOf(type)).ToLua(cell, value);
}

void SaveImpl<lua::DataObject>::SaveValue(const Store& store, int type, Protocol::Value* cell,
                                          const lua::DataObject& value) {
  WriteOrRefuse([&] {
    value.SaveValue(store, type, cell->MutableExtension(Protocol::LuaDataObject::extension));
  });
}

void LoadImpl<lua::DataObject>::LoadValue(const Store& store, int type, const Protocol::Value& cell,
                                          lua::DataObject& value) {
  value.LoadValue(store, type, cell.GetExtension(Protocol::LuaDataObject::extension));
}

// Counts the handle alone, not the Lua table behind it, and files it under its address.
void ValueMemory<luabind::adl::object>::Add(const luabind::adl::object& value,
                                            MemoryProfile& profile) {
  profile["adl::object"][&value] = sizeof(value);
}

namespace detail {

// Markers only: a dump must not run a script's __tostring, nor turn a
// data object into JSON, which calls into the script as well.
void WriteDbgValue(DbgInfo& info, const luabind::adl::object&) { info.os << "[lua_object]"; }

void WriteDbgValue(DbgInfo& info, const lua::DataObject&) { info.os << "[data_object]"; }

}  // namespace detail

}  // namespace veldrin::dm
