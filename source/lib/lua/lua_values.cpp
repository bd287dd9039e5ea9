#include "lib/lua/lua_values.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <typeinfo>

#include "lib/lua/lua_reads.h"

namespace veldrin::lua {
namespace {

// Leaves the global function's one result on the stack. A Lua error (a
// __tostring that fails) comes back as a standard exception with its text,
// so that no lua_exception reaches C++ callers outside a protected call.
void CallGlobal(lua_State* L, const char* function, const luabind::object& value) {
  value.push(L);
  const int failed = CallGlobalProtected(L, function, -1);
  lua_remove(L, -2);
  if (!failed) return;
  const char* text = lua_tostring(L, -1);
  std::string message = text ? text : "(error object is not a string)";
  lua_pop(L, 1);
  throw std::runtime_error(message);
}

int SaturatedInt(lua_Number number) {
  if (std::isnan(number)) return 0;
  if (number >= static_cast<lua_Number>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (number <= static_cast<lua_Number>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(number);
}

}  // namespace

int ToIntArgument(double number, const char* what) {
  // Both bounds are exact doubles; anything strictly between them truncates
  // into the range.
  constexpr double kBelow = static_cast<double>(std::numeric_limits<int>::min()) - 1.0;
  constexpr double kAbove = static_cast<double>(std::numeric_limits<int>::max()) + 1.0;
  if (!(number > kBelow && number < kAbove))
    throw std::invalid_argument(std::string(what) + " needs a number within the integer range");
  return static_cast<int>(number);
}

int ToInt(const luabind::object& value) {
  lua_State* L = value.interpreter();
  if (!L) throw std::invalid_argument("invalid luabind object in lua::ToInt");
  CallGlobal(L, "tonumber", value);
  if (lua_type(L, -1) != LUA_TNUMBER) {
    lua_pop(L, 1);
    throw luabind::cast_failed(L, typeid(int));
  }
  const lua_Number number = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return SaturatedInt(number);
}

std::string ToString(const luabind::object& value) {
  lua_State* L = value.interpreter();
  if (!L) return "*invalid luabind object*";
  CallGlobal(L, "tostring", value);
  const int type = lua_type(L, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    lua_pop(L, 1);
    throw luabind::cast_failed(L, typeid(std::string));
  }
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string result(text, length);
  lua_pop(L, 1);
  return result;
}

}  // namespace veldrin::lua
