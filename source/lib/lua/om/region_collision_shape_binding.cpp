// RegionCollisionShape: its region, traced deeply, and its kind of obstacle.
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/region_collision_shape.h"

// Binds RegionCollisionShape to Lua as a weakly held component. Its members are generated from the
// field table except for the collision type's setter, which checks the number before it reaches
// the component.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::RegionCollisionShape", veldrin::om::RegionCollisionShape)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::RegionCollisionShape;
using ShapeRef = std::weak_ptr<RegionCollisionShape>;

// The grid and the JSON writer know only the three kinds.
ShapeRef SetRegionCollisionType(ShapeRef ref, int type) {
  // Locking comes first, so an expired reference is reported before a bad type.
  const std::shared_ptr<RegionCollisionShape> shape = LockOrThrow(
      ref, Once([] {
        return NativeReferenceError(RegionCollisionShape::kClassName, "set_region_collision_type");
      }));
  // The parameter is a plain int, so any number can arrive and must be checked before the cast: 2
  // passes, while 3 and -1 throw.
  if (type < RegionCollisionShape::NONE || type > RegionCollisionShape::PLATFORM) {
    throw std::invalid_argument("region collision type " + std::to_string(type) +
                                " is not between 0 and 2");
  }
  shape->SetRegionCollisionType(static_cast<RegionCollisionShape::RegionCollisionTypes>(type));
  return ref;
}

}  // namespace

template <>
luabind::scope RegisterLuaType<RegionCollisionShape>(lua_State* L) {
  auto bound =
      RegisterObjectClass<RegionCollisionShape, ObjectForm::kComponent>(L, "RegionCollisionShape");
  bound.enum_("RegionCollisionTypes")[luabind::value("NONE", RegionCollisionShape::NONE),
                                      luabind::value("SOLID", RegionCollisionShape::SOLID),
                                      luabind::value("PLATFORM", RegionCollisionShape::PLATFORM)];
  // The field is named without its set_ prefix, just as Fields() spells it. Without this entry a
  // generated setter that assigns the field unchecked would be bound under the same name; the
  // getter and traces are still generated.
  AddComponentMembers<RegionCollisionShape>(bound, {"region_collision_type"});
  bound.def("set_region_collision_type", &SetRegionCollisionType);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
