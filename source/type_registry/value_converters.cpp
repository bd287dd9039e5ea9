/*
 * Supplies the converters' non-template helpers: a store's checked Lua state, a nil object made in
 * a state, and the refusal that logs the type's name before it throws.
 */
#include "type_registry/value_converters.h"

#include <stdexcept>

#include "core/demangled_name.h"
#include "core/log.h"

namespace veldrin::type_registry::detail {

lua_State* LuaStateOf(const dm::Store& store) {
  lua_State* L = store.GetInterpreter();
  ASSERT(L);
  return L;
}

luabind::object Nil(lua_State* L) {
  lua_pushnil(L);
  luabind::object nil(luabind::from_stack(L, -1));
  // The object holds its own reference, so the pop only restores the stack.
  lua_pop(L, 1);
  return nil;
}

void CannotMarshall(const std::type_info& type, int line) {
  log::WriteRecord(log::kAlways, "cannot marshall " + core::DemangledName(type));
  throw std::logic_error("not yet implemented: " + std::string(kConvertersFile) + ":" +
                         std::to_string(line));
}

}  // namespace veldrin::type_registry::detail
