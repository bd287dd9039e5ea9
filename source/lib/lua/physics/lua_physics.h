#pragma once

#include <memory>

#include "csg/point.h"
#include "csg/region.h"
#include "lib/lua/lua_headers.h"

namespace veldrin::om {
class Entity;
}
namespace veldrin::phys {
class OctTree;
}

namespace veldrin::lua::physics {

// Fills `_veldrin.physics` with the class `Physics` and sets `_physics` to
// the side's tree, which Lua never owns.
void Open(lua_State* L, ::veldrin::phys::OctTree& tree);

// In the entity's local frame; asking adds a Mob when there is none.
::veldrin::csg::Region3 GetCollisionRegion(const std::shared_ptr<::veldrin::om::Entity>& entity);
// The height an entity with this region looks from.
::veldrin::csg::Point3 GetVisionOffset(const ::veldrin::csg::Region3& region);

}  // namespace veldrin::lua::physics
