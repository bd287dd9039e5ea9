#pragma once

#include <string>

#include "lib/lua/luabind.h"

namespace veldrin::lua {

// Lua's own "tonumber" on the value, as an int: numbers beyond the int range
// saturate, NaN gives 0, fractions are cut towards zero. Throws
// std::invalid_argument for an object without a Lua state and
// luabind::cast_failed when tonumber gives no number.
int ToInt(const luabind::object& value);

// A script's number where an int is meant, cut towards zero. Throws
// std::invalid_argument, naming `what`, for NaN and numbers beyond the int
// range, whose cast would be undefined.
int ToIntArgument(double number, const char* what);

// Lua's own "tostring" on the value; "*invalid luabind object*" for an
// object without a Lua state. Throws luabind::cast_failed when a __tostring
// gives something that is no text.
std::string ToString(const luabind::object& value);

}  // namespace veldrin::lua
