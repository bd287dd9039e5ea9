/*
 * Thin accessors over one map of Lua values, where a missing name reads as an empty object, not an
 * error.
 */
#include "om/components/mod_list.h"

namespace veldrin::om {

luabind::object ModList::GetMod(const std::string& name) const {
  return mods_.GetOrDefault(name, luabind::object());
}

void ModList::SetMod(const std::string& name, const luabind::object& value) {
  mods_.Add(name, value);
}

std::ostream& operator<<(std::ostream& out, const ModList&) { return out << "[ModList]"; }

}  // namespace veldrin::om
