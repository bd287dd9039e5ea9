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

const csg::Region3& MobTracker::WorldRegion() const {
  if (!worldStale_) return worldRegion_;
  worldStale_ = false;
  if (shape_ != builtFrom_) {
    worldRegion_ = shape_->Translated(offset_);
    builtFrom_ = shape_;
    return worldRegion_;
  }
  // The boxes of Translated, written over the last ones: the collision
  // regions are fixed, so the churn is theirs already.
  worldRegion_.ClearForLoad();
  for (csg::Cube3 cube : shape_->GetContents()) {
    cube.Translate(offset_);
    worldRegion_.AppendForLoad(cube);
  }
  return worldRegion_;
}

const csg::Region3i& MobTracker::IntRegion() const {
  if (intStale_) {
    intRegion_ = csg::ToInt(WorldRegion());
    intStale_ = false;
  }
  return intRegion_;
}

csg::Region3i MobTracker::GetOverlappingRegion(const csg::Cube3i& bounds) const {
  return IntRegion() & bounds;
}

bool MobTracker::Intersects(const csg::Cube3& box) const {
  // The region lies inside its bounds: a box clear of them misses it, and
  // neither the mob nor the region's boxes need loading. (A NaN in the
  // bounds excludes nothing.)
  for (int i = 0; i < 3; ++i)
    if (bounds_.max.At(i) <= box.min.At(i) || box.max.At(i) <= bounds_.min.At(i)) return false;
  if (mob_.expired()) return false;
  return WorldRegion().Intersects(box);
}

void MobTracker::MarkChanged() {
  if (!HasEntity()) return;
  // Not taken: nothing before the report can let the mob go.
  if (mob_.expired()) return;
  const om::Mob* mob = mobObject_;
  std::weak_ptr<om::Entity> root;
  const csg::Point3 offset = mob->GetWorldGridLocation(root);
  const csg::Region3& shape = mob->GetMobCollisionRegion();
  if (&shape != shape_ || offset != offset_) {
    if (&shape != shape_) {
      shape_ = &shape;
      shapeBounds_ = shape.GetBounds();
      shapeHasVolume_ = !shape.IsEmpty();
    }
    offset_ = offset;
    worldStale_ = true;
    intStale_ = true;
  }
  // Translating keeps the order of coordinates, so the bounds of the moved
  // boxes are the moved bounds, as long as every box keeps its volume: the
  // regions are whole numbers and so is the grid location.
  if (shapeHasVolume_) {
    bounds_ = shapeBounds_;
    bounds_.Translate(offset);
  } else {
    bounds_ = WorldRegion().GetBounds();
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
