#pragma once

#include <luabind/object.hpp>

namespace veldrin::dm {
class Store;
}

namespace veldrin::marshall {

// Refuses, before a script stores it in `store`, a Lua value that neither a
// save nor a client update could write: throws std::invalid_argument
// "cannot store a <kind> in <where>: <error>". A store without a Lua state
// writes no Lua values, so nothing is refused there.
void RequireStorable(const dm::Store& store, const luabind::object& value, const char* where);

}  // namespace veldrin::marshall
