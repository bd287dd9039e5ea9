#pragma once

#include <luabind/object.hpp>

#include "lib/lua/lua_headers.h"

namespace veldrin::lua {

class LuaJson;

// Documents of Lua code under "saved_objects" in the data directory:
// folder / name + ".json". Folders and names are single plain path
// components, so nothing a script passes leads outside that folder.
// Failures are logged, never raised.
class SavedObjects {
 public:
  // Values are made in L and converted through `json`.
  SavedObjects(lua_State* L, LuaJson& json);

  luabind::object ReadObject(const char* folder, const char* name);
  bool WriteObject(const char* folder, const char* name, const luabind::object& value);
  bool RemoveObject(const char* folder, const char* name);
  luabind::object EnumObjects(const char* folder, const char* subfolder);

 private:
  lua_State* L_;
  LuaJson& json_;
};

}  // namespace veldrin::lua
