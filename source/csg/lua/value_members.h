#pragma once

// What the geometry value classes share beyond the common members: the
// value type id, the JSON text, loading from a Lua value, and the checks
// on what a script passes.
#include <string>

#include "core/assert_site.h"
#include "core/exception.h"
#include "lib/json/node.h"
#include "lib/lua/register.h"
#include "lib/typeinfo/type.h"

namespace veldrin::lua::csg {

// A value a script passed that the engine would refuse with a failed
// check: the call ends with a Lua error carrying the check's text.
[[noreturn]] void FailArgumentCheck(const char* expression, const char* file, int line);
inline void CheckArgument(bool ok, const char* expression, const core::AssertSite& site) {
  if (!ok) FailArgumentCheck(expression, site.file, site.line);
}
#define VELDRIN_CHECK_ARGUMENT(expression, file) \
  ((expression) ? (void)0 : ::veldrin::lua::csg::FailArgumentCheck(#expression, file, __LINE__))

// The compact JSON text of any node, scalars included.
std::string WriteJson(const json::Node& node);

// The Lua value as JSON, through the script host of its state.
json::Node LuaValueToJson(const luabind::object& value);

template <typename T>
std::string JsonTextOf(const T& value) {
  return WriteJson(json::Encode(value));
}

template <typename T>
void LoadFromLua(T& target, const luabind::object& value) {
  target = LuaValueToJson(value).As<T>();
}

// The members of the values the data model can hold, on top of the common
// ones: "__get_userdata_type_id" and "__tojson".
template <typename T, typename... X>
luabind::class_<T, X...>& AddValueMembers(luabind::class_<T, X...>& bound) {
  AddUserdataTypeId<typeinfo::Type<T>::id>(bound);
  bound.def("__tojson", &JsonTextOf<T>);
  return bound;
}

}  // namespace veldrin::lua::csg
