#pragma once

#include <luabind/object.hpp>

namespace veldrin::dm {
class Store;
}

namespace veldrin::marshall {

// Refuses, before a script stores it in `store`, a Lua value that a save or
// a client update could not write: throws std::invalid_argument "cannot
// store a <kind> in <where>: <error>", <kind> that of the value the walk
// failed at. One silent walk for both: the marshaller's lines are written
// when the value is saved, not here. A store without a Lua state writes no
// Lua values, so nothing is refused there.
void RequireStorable(const dm::Store& store, const luabind::object& value, const char* where);

}  // namespace veldrin::marshall
