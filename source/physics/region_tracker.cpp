#include "physics/region_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "core/log.h"
#include "csg/util.h"
#include "om/components/destination.h"
#include "om/components/mob.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/movement_modifier_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/vertical_pathing_region.h"
#include "om/entity.h"
#include "physics/local_to_world.h"
#include "physics/nav_grid.h"

namespace veldrin::phys {

namespace {

// Beyond this a coordinate is no place in a world, and its rounding is no
// longer exact in single precision.
constexpr double kMaxCoordinate = 1 << 24;
// A region is filed into every tile its bounds touch; a saved or scripted
// one spanning more would cost the grid for nothing.
constexpr int64_t kMaxTiles = 1 << 16;

bool IsPlaceable(const csg::Cube3& bounds) {
  int64_t tiles = 1;
  for (int i = 0; i < 3; ++i) {
    const double lo = bounds.min.At(i);
    const double hi = bounds.max.At(i);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    if (std::fabs(lo) > kMaxCoordinate || std::fabs(hi) > kMaxCoordinate) return false;
    const int64_t first = static_cast<int64_t>(std::floor(lo)) >> 4;
    const int64_t last = (static_cast<int64_t>(std::ceil(hi)) + 15) >> 4;
    tiles *= std::max<int64_t>(last - first, 1);
    if (tiles > kMaxTiles) return false;
  }
  return true;
}

}  // namespace

RegionTracker::RegionTracker(NavGrid& grid, TrackerType type,
                             const std::shared_ptr<om::Entity>& entity)
    : CollisionTracker(grid, type, entity) {}

RegionTracker::~RegionTracker() {
  GetNavGrid().OnTrackerDestroyed(*this, csg::ToFloat(lastBounds_));
}

int RegionTracker::GetTraceCategory() const { return GetNavGrid().GetTraceCategory(); }

void RegionTracker::TrackRegion(const std::shared_ptr<om::DeepRegion3Guard>& guard) {
  guard->OnChanged(std::function<void()>([this] { MarkChanged(); }));
  guard_ = guard->PushObjectState();
}

csg::Region3i RegionTracker::GetOverlappingRegion(const csg::Cube3i& bounds) const {
  if (!HasShape()) return {};
  return cells_ & bounds;
}

bool RegionTracker::Intersects(const csg::Cube3& box) const {
  return HasShape() && worldRegion_.Intersects(box);
}

void RegionTracker::ClipRegion(csg::Region3& region) const {
  if (HasShape()) region.Subtract(worldRegion_);
}

void RegionTracker::MarkChanged() {
  const dm::SharedRegion3Box box = GetRegion();
  if (!box) {
    ReportLastBoundsOnce();
    return;
  }
  // LocalToWorld needs the entity; one that is gone keeps its filing.
  const std::shared_ptr<om::Entity> entity = GetEntity();
  if (!entity) return;
  csg::Region3 world = LocalToWorld(box->Get(), entity);
  if (!IsPlaceable(world.GetBounds())) {
    LOG(physics.navgrid, 1) << "refusing the region of " << entity << " at " << world.GetBounds()
                            << ": no place in the grid";
    refused_ = true;
    worldRegion_ = csg::Region3();
    cells_ = csg::Region3i();
    ReportLastBoundsOnce();
    return;
  }
  refused_ = false;
  worldRegion_ = world;
  cells_ = csg::ToInt(worldRegion_);
  if (GetType() == PLATFORM) {
    csg::Region3i top;
    for (const csg::Cube3i& c : cells_.GetContents())
      top.AddUnique(csg::Cube3i(csg::Point3i(c.min.x, c.max.y - 1, c.min.z), c.max, 0));
    cells_ = top;
  }
  csg::Cube3i bounds = lastBounds_;
  if (worldRegion_.IsEmpty()) {
    // No shape: a point where the entity stands. Without a Mob the last
    // bounds stay.
    if (const auto mob = entity->GetComponent<om::Mob>()) {
      std::weak_ptr<om::Entity> root;
      const csg::Point3 at = mob->GetWorldGridLocation(root);
      if (IsPlaceable(csg::Cube3(at, at, 0))) {
        const csg::Point3i point = csg::ToClosestInt(at);
        bounds = csg::Cube3i(point, point, 0);
      }
    }
  } else {
    bounds = csg::ToInt(worldRegion_.GetBounds());
  }
  GetNavGrid().OnTrackerBoundsChanged(csg::ToFloat(lastBounds_), csg::ToFloat(bounds), *this);
  lastBounds_ = bounds;
  reportedShapeless_ = false;
}

void RegionTracker::ReportLastBoundsOnce() {
  // The tiles under the last bounds still hold the old cells; one more
  // report makes them rebuild without them.
  if (reportedShapeless_) return;
  reportedShapeless_ = true;
  const csg::Cube3 last = csg::ToFloat(lastBounds_);
  GetNavGrid().OnTrackerBoundsChanged(last, last, *this);
}

RegionCollisionShapeTracker::RegionCollisionShapeTracker(
    NavGrid& grid, TrackerType type, const std::shared_ptr<om::Entity>& entity,
    const std::shared_ptr<om::RegionCollisionShape>& shape)
    : ComponentRegionTracker(grid, type, entity, shape, "nav grid rgn collision shape tracker") {}

VerticalPathingRegionTracker::VerticalPathingRegionTracker(
    NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
    const std::shared_ptr<om::VerticalPathingRegion>& region)
    : ComponentRegionTracker(grid, LADDER, entity, region,
                             "nav grid vertical pathing rgn tracker") {}

MovementGuardShapeTracker::MovementGuardShapeTracker(
    NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
    const std::shared_ptr<om::MovementGuardShape>& shape)
    : ComponentRegionTracker(grid, MOVEMENT_GUARD, entity, shape,
                             "nav grid mvmt guard shape tracker") {}

bool MovementGuardShapeTracker::CanPassThrough(const std::shared_ptr<om::Entity>& entity,
                                               const csg::Point3i& worldPoint) const {
  const std::shared_ptr<om::MovementGuardShape> shape = GetComponent();
  return !shape || shape->CanPassThrough(entity, worldPoint);
}

MovementModifierShapeTracker::MovementModifierShapeTracker(
    NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
    const std::shared_ptr<om::MovementModifierShape>& shape)
    : ComponentRegionTracker(grid, MOVEMENT_MODIFIER, entity, shape,
                             "nav grid mvmt modifier shape tracker") {}

float MovementModifierShapeTracker::GetModifier() const {
  const std::shared_ptr<om::MovementModifierShape> shape = GetComponent();
  return shape ? shape->GetModifier() : 0.0f;
}

float MovementModifierShapeTracker::GetNavPreferenceModifier() const {
  const std::shared_ptr<om::MovementModifierShape> shape = GetComponent();
  return shape ? shape->GetNavPreferenceModifier() : 0.0f;
}

DestinationTracker::DestinationTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                                       const std::shared_ptr<om::Destination>& destination)
    : ComponentRegionTracker(grid, NON_COLLISION, entity, destination,
                             "nav grid destination tracker") {}

}  // namespace veldrin::phys
