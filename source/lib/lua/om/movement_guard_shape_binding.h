#pragma once

#include <functional>
#include <memory>

#include "lib/lua/luabind.h"

namespace veldrin::om {
class EntityFilter;
}

namespace veldrin::lua::om {

// How `set_filter_result_cache` reads the script's filter. The object
// model has no filter class of its own: the bindings that register one
// (the simulation's FilterResultCache) install the reading, which throws
// for a value it does not take.
using EntityFilterReader =
    std::function<std::shared_ptr<::veldrin::om::EntityFilter>(const luabind::object& value)>;
void SetEntityFilterReader(EntityFilterReader reader);

}  // namespace veldrin::lua::om
