#pragma once

#include <memory>
#include <stdexcept>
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

// The object a method is called on, held by a shared reference. luabind
// hands nil over as an empty reference there too; throws
// std::invalid_argument ("<member> needs a <what>, not nil").
template <typename T>
T& Dereference(const std::shared_ptr<T>& object, const char* member, const char* what) {
  if (!object) throw std::invalid_argument(std::string(member) + " needs a " + what + ", not nil");
  return *object;
}

}  // namespace veldrin::lua
