#include "physics/mob_tracker.h"

#include "core/log.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/nav_grid.h"

namespace veldrin::phys {

namespace {

struct CubeText {
  const csg::Cube3& cube;
};
std::ostream& operator<<(std::ostream& out, const CubeText& c) {
  return out << "(" << c.cube.min << " - " << c.cube.max << ")";
}

}  // namespace

MobTracker::MobTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                       const std::shared_ptr<om::Mob>& mob)
    : CollisionTracker(grid, MOB, entity), mob_(mob), mobObject_(mob.get()) {}

MobTracker::~MobTracker() { GetNavGrid().OnTrackerDestroyed(*this, lastBounds_); }

void MobTracker::Initialize() {
  CollisionTracker::Initialize();
  MarkChanged();
}

csg::Region3i MobTracker::GetOverlappingRegion(const csg::Cube3i& bounds) const {
  return csg::ToInt(worldRegion_) & bounds;
}

bool MobTracker::Intersects(const csg::Cube3& box) const {
  // The region lies inside its bounds: a box clear of them misses it, and
  // neither the mob nor the region's boxes need loading. (A NaN in the
  // bounds excludes nothing.)
  for (int i = 0; i < 3; ++i)
    if (bounds_.max.At(i) <= box.min.At(i) || box.max.At(i) <= bounds_.min.At(i)) return false;
  if (mob_.expired()) return false;
  return worldRegion_.Intersects(box);
}

void MobTracker::MarkChanged() {
  if (!HasEntity()) return;
  // Not taken: nothing before the report can let the mob go.
  if (mob_.expired()) return;
  const om::Mob* mob = mobObject_;
  std::weak_ptr<om::Entity> root;
  const csg::Point3 offset = mob->GetWorldGridLocation(root);
  const csg::Region3& shape = mob->GetMobCollisionRegion();
  if (&shape != shape_) {
    worldRegion_ = shape.Translated(offset);
    shape_ = &shape;
    shapeBounds_ = shape.GetBounds();
    shapeHasVolume_ = !shape.IsEmpty();
  } else {
    // The boxes of Translated, written over the last ones: the collision
    // regions are fixed, so the churn is theirs already.
    worldRegion_.ClearForLoad();
    for (csg::Cube3 cube : shape.GetContents()) {
      cube.Translate(offset);
      worldRegion_.AppendForLoad(cube);
    }
  }
  // Translating keeps the order of coordinates, so the bounds of the moved
  // boxes are the moved bounds, as long as every box keeps its volume: the
  // regions are whole numbers and so is the grid location.
  if (shapeHasVolume_) {
    bounds_ = shapeBounds_;
    bounds_.Translate(offset);
  } else {
    bounds_ = worldRegion_.GetBounds();
  }
  if (bounds_ == lastBounds_) {
    LOG(physics.navgrid, 9) << "skipping MobTracker bookkeeping for " << GetEntity()
                            << " (bounds:" << CubeText{bounds_}
                            << " == last bounds:" << CubeText{lastBounds_} << ")";
    return;
  }
  LOG(physics.navgrid, 9) << "MobTracker for " << GetEntity()
                          << " changed (bounds:" << CubeText{bounds_}
                          << " last bounds:" << CubeText{lastBounds_} << ")";
  GetNavGrid().OnTrackerBoundsChanged(lastBounds_, bounds_, *this);
  lastBounds_ = bounds_;
}

}  // namespace veldrin::phys
