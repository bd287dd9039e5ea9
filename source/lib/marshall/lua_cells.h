#pragma once

// The data model's hooks for Lua values (cells, memory, debug text): a whole
// Lua value through the marshaller, in remote mode on the replication
// stream, and a Lua data object in its own extension (205). Included before
// dm/boxed_impl.h and dm/map_impl.h where the containers of Lua values are
// instantiated, so that their bodies see these.
#include <luabind/object.hpp>

#include "dm/memory_profile.h"
#include "dm/object.h"
#include "dm/value_cells.h"
#include "dm/value_memory.h"
#include "lib/marshall/data_object.h"

namespace veldrin::dm {

template <>
struct SaveImpl<luabind::adl::object> {
  static void SaveValue(const Store& store, int type, Protocol::Value* cell,
                        const luabind::adl::object& value);
};
template <>
struct LoadImpl<luabind::adl::object> {
  // A cell that cannot be read throws and leaves the value as it was.
  static void LoadValue(const Store& store, int type, const Protocol::Value& cell,
                        luabind::adl::object& value);
};
template <>
struct SaveImpl<lua::DataObject> {
  static void SaveValue(const Store& store, int type, Protocol::Value* cell,
                        const lua::DataObject& value);
};
template <>
struct LoadImpl<lua::DataObject> {
  static void LoadValue(const Store& store, int type, const Protocol::Value& cell,
                        lua::DataObject& value);
};

template <>
struct ValueMemory<luabind::adl::object> {
  static void Add(const luabind::adl::object& value, MemoryProfile& profile);
};
template <>
struct ValueMemory<lua::DataObject> {
  static void Add(const lua::DataObject& value, MemoryProfile& profile) {
    value.GetMemoryProfile(profile);
  }
};

namespace detail {
// "[lua_object]" and "[data_object]": their content is never written.
void WriteDbgValue(DbgInfo& info, const luabind::adl::object& value);
void WriteDbgValue(DbgInfo& info, const lua::DataObject& value);
}  // namespace detail

}  // namespace veldrin::dm
