#pragma once

#include <memory>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"

namespace veldrin::om {

class Entity;
class Mob;

// Entity-local grid geometry placed in the world by the entity's Mob: its
// world rotation snapped to a quarter turn about y, moved to its grid
// location and corrected by its region_origin. Without a Mob the thing
// comes back as it is. The entity must be present.
csg::Point3i LocalToWorld(const csg::Point3i& point, const std::shared_ptr<Entity>& entity);
csg::Point3 LocalToWorld(const csg::Point3& point, const std::shared_ptr<Entity>& entity);
csg::Cube3i LocalToWorld(const csg::Cube3i& cube, const std::shared_ptr<Entity>& entity);
csg::Cube3 LocalToWorld(const csg::Cube3& cube, const std::shared_ptr<Entity>& entity);
csg::Region3i LocalToWorld(const csg::Region3i& region, const std::shared_ptr<Entity>& entity);
csg::Region3 LocalToWorld(const csg::Region3& region, const std::shared_ptr<Entity>& entity);

// The whole cells LocalToWorld moves the entity's things by, before they
// become ints: (0, 0, 0) without a Mob. A coordinate that no int holds (or
// NaN) is a placement LocalToWorld can only saturate.
csg::Point3 GetPlacementOffset(const std::shared_ptr<Entity>& entity);
// The same for `mob` once its parent, transform and region origin were the
// ones given.
csg::Point3 GetPlacementOffset(const Mob& mob, const std::weak_ptr<Entity>& parent,
                               const csg::Transform& local, const csg::Point3& regionOrigin);

// The exact inverse of the Mob's world transform: no snapping and no
// region_origin. The integer form floors the result.
csg::Point3i WorldToLocal(const csg::Point3i& point, const std::shared_ptr<Entity>& entity);
csg::Point3 WorldToLocal(const csg::Point3& point, const std::shared_ptr<Entity>& entity);

// Over the single-precision pi, as the facings are.
double RadiansToDegrees(double radians);
// 0 for a coordinate whose fraction (signed, truncated toward zero) is
// exactly one half, else -0.5: the renderer's offset for grid-aligned mobs.
double GetAlignmentOffset(double coordinate);
bool IsHalfUnit(double coordinate);

}  // namespace veldrin::om
