/*
 * Keeps one Lua table together with a JSON copy that is built only on demand. Setting or loading a
 * table replaces the reference, marks the copy stale and then calls the change callback if there
 * is one; the next JSON read converts again. Saving and loading hand the table to Convert, with
 * the store's interpreter as the Lua state.
 */
#include "lib/marshall/data_object.h"

#include <cstdint>
#include <sstream>

#include "core/log.h"
#include "dm/store.h"
#include "dm/value_memory.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/marshall/convert.h"
#include "protocols/store.pb.h"

namespace veldrin::lua {

namespace {

constexpr uint32_t kLevel = log::kDetail;

bool Logs() { return log::categories.lua.data.level >= kLevel; }

uintptr_t Identify(const void* p) { return reinterpret_cast<uintptr_t>(p); }

ScriptHost& HostOf(const dm::Store& store) {
  lua_State* L = store.GetInterpreter();
  if (!L) throw std::logic_error("could not find script host in interpreter");
  return *ScriptHost::GetScriptHost(L);
}

// Type 2 leaves keys such as "_cache" out of the saved message; with other types they are written
// too.
int ModeFlags(int type) { return type == 2 ? marshall::Convert::REMOTE : 0; }

}  // namespace

DataObject::DataObject() : _json(json::JSON_NODE) {
  if (Logs()) log::Line(LogColumn().c_str(), kLevel).Stream() << "data object default constructor";
}

DataObject::DataObject(const luabind::object& table) : _json(json::JSON_NODE), _dirty(1) {
  if (Logs()) log::Line(LogColumn().c_str(), kLevel).Stream() << "data object constructor";
  SetDataObject(table);
}

std::string DataObject::LogColumn() const {
  std::ostringstream column;
  column << log::categories.lua.data.text << "  v: " << (_table.interpreter() ? 1 : 0)
         << " i: " << static_cast<const void*>(_table.interpreter()) << " h:" << Identify(this);
  return column.str();
}

// The caller gets the same Lua table, not a copy, so edits made through it leave the JSON stale
// until MarkDirty is called.
luabind::object DataObject::GetDataObject() const {
  if (Logs()) log::Line(LogColumn().c_str(), kLevel).Stream() << "get data object";
  return _table;
}

const json::Node& DataObject::GetJsonNode() const {
  if (_dirty == 0) return _json;
  if (Logs()) log::Line(LogColumn().c_str(), kLevel).Stream() << "recomputing json node";
  if (_table.interpreter() && luabind::type(_table) != LUA_TNIL) {
    _json = ScriptHost::GetScriptHost(_table.interpreter())->LuaToJson(_table);
  } else {
    _json = json::Node(json::JSON_NODE);
  }
  // Cleared only after the conversion, so if that throws, the next call tries again.
  _dirty = 0;
  return _json;
}

void DataObject::MarkDirty() {
  if (Logs()) log::Line(LogColumn().c_str(), kLevel).Stream() << "mark dirty";
  _dirty = 1;
}

void DataObject::SetDataObject(const luabind::object& table) {
  if (Logs()) {
    log::Line(LogColumn().c_str(), kLevel).Stream()
        << "set data object to (new object: " << Identify(&table) << ")";
  }
  if (lua_State* L = table.interpreter()) {
    // The host's main state: a reference made in a coroutine would keep the
    // coroutine alive.
    lua_State* main = ScriptHost::GetScriptHost(L)->GetInterpreter();
    // Coroutines share the registry with the main state, so the value can be pushed there
    // directly.
    table.push(main);
    _table = luabind::object(luabind::from_stack(main, -1));
    lua_pop(main, 1);
  } else {
    _table = luabind::object();
  }
  if (Logs()) {
    log::Line(LogColumn().c_str(), kLevel).Stream()
        << "finished set data object (old object: " << Identify(this) << ")";
  }
  // Comes before the callback, so a listener that reads the JSON gets the new table's.
  MarkDirty();
  if (_changed) _changed();
}

void DataObject::SaveValue(const dm::Store& store, int type, Protocol::LuaDataObject* msg) const {
  // Called only for its check: without an interpreter it throws before mutable_lua_object creates
  // the field.
  HostOf(store);
  marshall::Convert(store, ModeFlags(type)).ToProtobuf(_table, msg->mutable_lua_object());
}

void DataObject::LoadValue(const dm::Store& store, int type, const Protocol::LuaDataObject& msg) {
  ScriptHost& host = HostOf(store);
  luabind::object table;
  // Fills a local first: a malformed message throws here and the old table stays in place.
  marshall::Convert(store, ModeFlags(type)).ToLua(msg.lua_object(), table);
  // Into the host's main state, as SetDataObject keeps it.
  lua_State* main = host.GetInterpreter();
  table.push(main);
  _table = luabind::object(luabind::from_stack(main, -1));
  lua_pop(main, 1);
  _dirty = 1;
  _needsRestore = true;
  if (_changed) _changed();
}

void DataObject::GetMemoryProfile(dm::MemoryProfile& profile) const {
  // Keyed by address, so profiling the same object twice records it once. The size is shallow and
  // leaves out the Lua table's memory.
  profile["lua_data_object"][this] = sizeof(*this);
  dm::AddMemoryProfile(_json, profile);
}

}  // namespace veldrin::lua
