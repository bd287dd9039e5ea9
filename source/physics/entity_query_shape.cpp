/*
 * Sorts an entity into a kind by its mob collision type and solid region shape, then answers
 * blocked, supported and standable queries for it through the grid's queries. Tiny and humanoid
 * kinds pass voxel points straight on. The two region kinds build a world region once at
 * construction, and each query first shifts it to the asked point, so a shape object changes state
 * as it is queried. QueryKindCache reaches the same kind through remembered component pointers.
 */
#include "physics/entity_query_shape.h"

#include "csg/util.h"
#include "om/components/mob.h"
#include "om/components/region_collision_shape.h"
#include "om/entity.h"
#include "physics/local_to_world.h"
#include "physics/nav_grid.h"

namespace veldrin::phys {

namespace {

const csg::Point3i kUp(0, 1, 0);

std::shared_ptr<om::RegionCollisionShape> SolidShapeOf(const std::shared_ptr<om::Entity>& entity) {
  auto shape = entity->GetComponent<om::RegionCollisionShape>();
  if (!shape || shape->GetRegionCollisionType() != om::RegionCollisionShape::SOLID) return nullptr;
  return shape;
}

bool IsSolid(const om::RegionCollisionShape* shape) {
  return shape && shape->GetRegionCollisionType() == om::RegionCollisionShape::SOLID;
}

// SolidShapeOf without a reference: no atomic count on a query's path.
bool HasSolidShape(const om::Entity& entity) {
  return IsSolid(entity.PeekComponent<om::RegionCollisionShape>());
}

// A solid shape outranks the mob type: a humanoid with one becomes SOLID_REGION and loses the
// voxel path. A titan is SOLID_REGION even without a shape, and an entity with neither component
// ends as REGION.
EntityQueryShape::Kind KindOfTypes(int32_t mobType, bool solidShape) {
  if (!solidShape && mobType == om::Mob::TINY) return EntityQueryShape::TINY;
  if (!solidShape && mobType == om::Mob::HUMANOID) return EntityQueryShape::HUMANOID;
  return solidShape || mobType == om::Mob::TITAN ? EntityQueryShape::SOLID_REGION
                                                 : EntityQueryShape::REGION;
}

}  // namespace

csg::Region3 GetEntityCollisionRegion(const std::shared_ptr<om::Entity>& entity,
                                      const csg::Point3i& location) {
  if (!entity) return {};
  const std::shared_ptr<om::Mob> mob = entity->GetComponent<om::Mob>();
  // A solid shape that holds no region yet falls through to the mob's box.
  if (const auto shape = SolidShapeOf(entity); shape && shape->GetRegion()) {
    csg::Point3i origin;
    if (mob) {
      std::weak_ptr<om::Entity> root;
      origin = csg::ToClosestInt(mob->GetWorldLocation(root));
    }
    csg::Region3 region = LocalToWorld(shape->GetRegion()->Get(), entity);
    // LocalToWorld puts the shape where the entity is now, so only the difference is added: with
    // the mob rounded to (5, 0, 3) and a location of (7, 0, 3), the region moves by (2, 0, 0).
    const csg::Point3i offset = location - origin;
    if (offset != csg::Point3i::zero) region.Translate(csg::ToFloat(offset));
    return region;
  }
  if (!mob) return {};
  const om::Mob::MobCollisionTypes type = mob->GetMobCollisionType();
  // A type outside the enum's range yields an empty region.
  if (type < om::Mob::NONE || type > om::Mob::TITAN) return {};
  return mob->GetMobCollisionRegion().Translated(csg::ToFloat(location));
}

bool IsSolidEntity(const std::shared_ptr<om::Entity>& entity) {
  // True exactly when KindOf gives SOLID_REGION; a change to one test must be made in the other.
  return entity && (HasSolidShape(*entity) || GetMobCollisionType(entity) == om::Mob::TITAN);
}

int32_t GetMobCollisionType(const std::shared_ptr<om::Entity>& entity) {
  const om::Mob* mob = entity ? entity->PeekComponent<om::Mob>() : nullptr;
  return mob ? mob->GetMobCollisionType() : om::Mob::NONE;
}

EntityQueryShape::Kind EntityQueryShape::KindOf(const std::shared_ptr<om::Entity>& entity) {
  if (!entity) return NONE;
  return KindOfTypes(GetMobCollisionType(entity), HasSolidShape(*entity));
}

EntityQueryShape::Kind QueryKindCache::KindOf(const std::shared_ptr<om::Entity>& entity) {
  // Returns before the cache is touched, so the last entity's entry survives.
  if (!entity) return EntityQueryShape::NONE;
  const om::Entity& e = *entity;
  // A map's stamp is new with every change, and a map that never changed
  // holds nothing; another entity at the same place is told apart by its
  // store, whose stamps are its own.
  if (&e != entity_ || e.GetComponents().GetLastModified() != componentsStamp_ ||
      e.GetStoreId() != storeId_)
    LookUp(e);
  return KindOfTypes(mob_ ? mob_->GetMobCollisionType() : om::Mob::NONE, IsSolid(shape_));
}

// Refills key and pointers together, since KindOf trusts the pointers whenever the key matches. A
// missing component is remembered as null until the stamp changes.
[[gnu::noinline]] void QueryKindCache::LookUp(const om::Entity& entity) {
  entity_ = &entity;
  storeId_ = entity.GetStoreId();
  componentsStamp_ = entity.GetComponents().GetLastModified();
  mob_ = entity.PeekComponent<om::Mob>();
  shape_ = entity.PeekComponent<om::RegionCollisionShape>();
}

EntityQueryShape::EntityQueryShape(NavGrid& grid, const std::shared_ptr<om::Entity>& entity)
    : EntityQueryShape(grid, entity, KindOf(entity)) {}

EntityQueryShape::EntityQueryShape(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                                   Kind kind)
    : grid_(grid), kind_(kind), entity_(entity) {
  // Other kinds keep an empty region.
  if (kind_ != REGION && kind_ != SOLID_REGION) return;
  region_ = GetEntityCollisionRegion(entity, location_);
  // With neither a shape nor a mob box, the entity is queried as a single unit cube.
  if (region_.IsEmpty()) region_.Add(csg::Cube3::one);
}

// Keeps region_ placed for location_: going from (2, 0, 0) to (5, 0, 1) shifts the boxes by (3, 0,
// 1). Setting location_ without the shift would misplace every later query.
void EntityQueryShape::MoveTo(const csg::Point3i& point) {
  if (point == location_) return;
  region_.Translate(csg::ToFloat(point - location_));
  location_ = point;
}

bool EntityQueryShape::IsBlocked(const csg::Point3i& point) {
  switch (kind_) {
    case TINY:
      return grid_.GetQueries().IsBlocked(point);
    case HUMANOID:
      // Three voxels of height: for a point at y 10 it tests 10, 11 and 12, stopping at the first
      // blocked one.
      return grid_.GetQueries().IsBlocked(point) || grid_.GetQueries().IsBlocked(point + kUp) ||
             grid_.GetQueries().IsBlocked(point + kUp + kUp);
    case REGION:
      MoveTo(point);
      return grid_.GetQueries().IsBlocked(csg::ToInt(region_));
    case SOLID_REGION:
      MoveTo(point);
      return grid_.GetQueries().IsBlocked(entity_, region_);
    default:
      // An empty entity is never blocked, yet it is never supported or standable either.
      return false;
  }
}

bool EntityQueryShape::IsSupported(const csg::Point3i& point) {
  switch (kind_) {
    case TINY:
    case HUMANOID:
      // Only the voxel at the feet counts, so height makes no difference here.
      return grid_.GetQueries().IsSupported(point);
    case REGION:
      MoveTo(point);
      return grid_.GetQueries().IsRegionSupported(csg::ToInt(region_));
    case SOLID_REGION:
      MoveTo(point);
      return grid_.GetQueries().IsRegionSupported(entity_, point, csg::ToInt(region_));
    default:
      return false;
  }
}

bool EntityQueryShape::IsStandable(const csg::Point3i& point) {
  switch (kind_) {
    case TINY:
      return grid_.GetQueries().IsStandable(point) &&
             grid_.GetQueries().IsGuardPassable(entity_, point);
    case HUMANOID:
      return grid_.GetQueries().IsHumanoidStandable(entity_, point);
    case REGION:
      MoveTo(point);
      return grid_.GetQueries().IsStandable(csg::ToInt(region_));
    case SOLID_REGION:
      MoveTo(point);
      return grid_.GetQueries().IsStandable(entity_, point, region_);
    default:
      return false;
  }
}

}  // namespace veldrin::phys
