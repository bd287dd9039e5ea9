#pragma once

#include <cstdint>
#include <memory>

#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {

class NavGrid;

// Where the entity would stand at `location`, in world coordinates: a SOLID
// region collision shape placed at its current place and moved by the
// offset from its grid location, else its mob's collision box; empty for
// an empty reference or an entity with neither.
csg::Region3 GetEntityCollisionRegion(const std::shared_ptr<om::Entity>& entity,
                                      const csg::Point3i& location);
// A SOLID region collision shape, or a titan.
bool IsSolidEntity(const std::shared_ptr<om::Entity>& entity);
// The mob's collision type, 0 without a mob.
int32_t GetMobCollisionType(const std::shared_ptr<om::Entity>& entity);

// An entity's shape for one query, built per call. Tiny and humanoid movers
// are answered from the voxel data without a region; other entities get
// their region once and move it from point to point.
class EntityQueryShape {
 public:
  enum Kind : int32_t { NONE = 0, TINY = 1, HUMANOID = 2, REGION = 4, SOLID_REGION = 5 };

  EntityQueryShape(NavGrid& grid, const std::shared_ptr<om::Entity>& entity);

  Kind GetKind() const { return kind_; }
  const csg::Point3i& GetLocation() const { return location_; }
  const csg::Region3& GetRegion() const { return region_; }

  bool IsBlocked(const csg::Point3i& point);
  bool IsSupported(const csg::Point3i& point);
  bool IsStandable(const csg::Point3i& point);
  void MoveTo(const csg::Point3i& point);

 private:
  // The humanoid's standability read bit by bit; the same answer as its
  // voxel in ComputeStandableBits.
  bool IsHumanoidStandable(const csg::Point3i& point);

  NavGrid& grid_;
  Kind kind_ = NONE;
  std::shared_ptr<om::Entity> entity_;
  csg::Point3i location_;
  csg::Region3 region_;
};

}  // namespace veldrin::phys
