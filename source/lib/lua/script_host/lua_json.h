#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include <luabind/object.hpp>

#include "lib/json/invalid_json.h"
#include "lib/json/node.h"
#include "lib/lua/lua_headers.h"

namespace veldrin::dm {
class Object;
}

namespace veldrin::lua {

class ScriptErrors;

// What a conversion throws, while a StrictLuaToJson lives, for a value
// with no JSON form: a function, a coroutine, a text that is not UTF-8.
class NoJsonForm : public json::InvalidJson {
 public:
  using json::InvalidJson::InvalidJson;
};

// While one lives, this thread's conversions from Lua refuse a value with
// no JSON form instead of writing a text in its place: an answer to a page
// must not arrive as something else.
class StrictLuaToJson {
 public:
  StrictLuaToJson();
  ~StrictLuaToJson();
  StrictLuaToJson(const StrictLuaToJson&) = delete;
  StrictLuaToJson& operator=(const StrictLuaToJson&) = delete;
  static bool IsOn();

 private:
  bool was_;
};

// Conversions between JSON nodes and the Lua values of a host's state.
class LuaJson {
 public:
  using JsonToLuaConverter = std::function<luabind::object(lua_State*, const json::Node&)>;
  using ObjectCast =
      std::function<luabind::object(lua_State*, const std::shared_ptr<::veldrin::dm::Object>&)>;

  // Values are made in L, the host's main state; converters are handed the
  // callback thread. A failing "__tojson" hook is reported to `errors`.
  LuaJson(lua_State* L, lua_State* callbackThread, ScriptErrors& errors);

  // Converters are offered every node first; one that returns a valid
  // object takes the node whole.
  luabind::object JsonToLua(const json::Node& node);
  void AddJsonToLuaConverter(const JsonToLuaConverter& converter);
  // A table met twice (a cycle, or two references) is written the second
  // time as a marker text; "__saved_variables" and "__tojson" let a value
  // choose its own form. Throws json::InvalidJson for hook text that does
  // not parse and for values nested too deeply.
  json::Node LuaToJson(const luabind::object& value);
  static bool CoerceToBool(const luabind::object& value);

  // One cast per object type id; a second is our own mistake.
  void AddObjectToLuaConvertor(int32_t type, const ObjectCast& cast);
  bool HasObjectToLuaConvertor(int32_t type) const;
  // The object (of that type id) as the Lua value its cast makes in L; an
  // empty value for a null object. A type without a cast fails a check.
  luabind::object CastObjectToLua(int32_t type,
                                  const std::shared_ptr<::veldrin::dm::Object>& object);

  size_t GetMemorySize() const;

 private:
  class Conversion;

  void PushJson(const json::Node& node);
  // Leaves on the stack what the value at `index` is written as.
  void ResolveForJson(lua_State* L, int index);
  static bool IsJsonArray(lua_State* L, int index);

  lua_State* L_;
  lua_State* callback_thread_;
  ScriptErrors& errors_;
  std::vector<JsonToLuaConverter> converters_;
  absl::flat_hash_map<int32_t, ObjectCast> object_cast_table_;
};

}  // namespace veldrin::lua
