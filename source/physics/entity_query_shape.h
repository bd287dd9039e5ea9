#pragma once

#include <cstdint>
#include <memory>

#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::om {
class Entity;
class Mob;
class RegionCollisionShape;
}  // namespace veldrin::om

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
  // With the entity's kind already known.
  EntityQueryShape(NavGrid& grid, const std::shared_ptr<om::Entity>& entity, Kind kind);
  // The kind of the entity's shape, found without taking a reference to
  // any of its components.
  static Kind KindOf(const std::shared_ptr<om::Entity>& entity);

  Kind GetKind() const { return kind_; }
  const csg::Point3i& GetLocation() const { return location_; }
  const csg::Region3& GetRegion() const { return region_; }

  bool IsBlocked(const csg::Point3i& point);
  bool IsSupported(const csg::Point3i& point);
  bool IsStandable(const csg::Point3i& point);
  void MoveTo(const csg::Point3i& point);

 private:
  NavGrid& grid_;
  Kind kind_ = NONE;
  std::shared_ptr<om::Entity> entity_;
  csg::Point3i location_;
  csg::Region3 region_;
};

// EntityQueryShape::KindOf for queries that come one point at a time: the
// components of the entity asked last are looked up again only when its
// component map changes (every change stamps the map anew), and their
// collision types are read on every call.
class QueryKindCache {
 public:
  EntityQueryShape::Kind KindOf(const std::shared_ptr<om::Entity>& entity);

 private:
  void LookUp(const om::Entity& entity);

  // Compared, never followed, until they match a live entity.
  const om::Entity* entity_ = nullptr;
  int32_t storeId_ = 0;
  int32_t componentsStamp_ = 0;
  // Held by the entity's map while its stamp stays the same.
  const om::Mob* mob_ = nullptr;
  const om::RegionCollisionShape* shape_ = nullptr;
};

}  // namespace veldrin::phys
