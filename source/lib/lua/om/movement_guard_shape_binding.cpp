// MovementGuardShape: the region a filter guards, traced deeply, and the
// filter a script sets.
#include "lib/lua/om/movement_guard_shape_binding.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/movement_guard_shape.h"
#include "om/entity_filter.h"

// Binds MovementGuardShape to Lua with generated members and one setter that turns a script's
// value into a native filter. The turning is done by a replaceable reader, which must be installed
// before a script sets a filter other than nil.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::MovementGuardShape", veldrin::om::MovementGuardShape)

namespace veldrin::lua::om {
namespace {

using ::veldrin::om::MovementGuardShape;
using GuardRef = std::weak_ptr<MovementGuardShape>;

// One reader for the whole process, shared by all Lua states and empty until installed. As a
// function-local static it exists at first use, however early that is.
EntityFilterReader& Reader() {
  static EntityFilterReader reader;
  return reader;
}

// nil takes the filter away: the guard then lets every mover through.
GuardRef SetFilterResultCache(GuardRef ref, const luabind::object& value) {
  const auto guard = LockOrThrow(
      ref, Once([] { return ReferenceError("movement_guard_shape", "set_filter_result_cache"); }));
  // Handled before the reader is looked at, so a filter can be cleared even with none installed.
  if (!value.is_valid() || luabind::type(value) == LUA_TNIL) {
    guard->SetFilterResultCache(nullptr);
    return ref;
  }
  if (!Reader()) throw std::invalid_argument("set_filter_result_cache: no filter class here");
  // If the reader throws, the component's setter is not reached and the old filter stays.
  guard->SetFilterResultCache(Reader()(value));
  return ref;
}

}  // namespace

void SetEntityFilterReader(EntityFilterReader reader) { Reader() = std::move(reader); }

template <>
luabind::scope RegisterLuaType<MovementGuardShape>(lua_State* L) {
  auto bound =
      RegisterObjectClass<MovementGuardShape, ObjectForm::kComponent>(L, "MovementGuardShape");
  AddComponentMembers<MovementGuardShape>(bound);
  bound.def("set_filter_result_cache", &SetFilterResultCache);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
