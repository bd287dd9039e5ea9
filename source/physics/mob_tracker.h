#pragma once

#include <memory>

#include "csg/cube.h"
#include "csg/region.h"
#include "physics/collision_tracker.h"

namespace veldrin::om {
class Mob;
}

namespace veldrin::phys {

// The collision box of an entity's Mob, at its rounded world location. The
// box depends only on the collision type; the mob's turning is not applied.
class MobTracker : public CollisionTracker {
 public:
  MobTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
             const std::shared_ptr<om::Mob>& mob);
  ~MobTracker() override;

  // The transform trace, then the first report.
  void Initialize() override;
  // From the cached world region, also once the mob is gone.
  csg::Region3i GetOverlappingRegion(const csg::Cube3i& bounds) const override;
  bool Intersects(const csg::Cube3& box) const override;
  using CollisionTracker::Intersects;
  // A mob never clips regions.
  void ClipRegion(csg::Region3&) const override {}
  // Reports only real bounds changes, so moves inside one rounded grid
  // location cost no tile work.
  void MarkChanged() override;

  const csg::Cube3& GetBounds() const { return bounds_; }

 private:
  std::weak_ptr<om::Mob> mob_;
  const om::Mob* mobObject_;  // mob_'s, while it lives
  // The collision region worldRegion_ was last made from.
  const csg::Region3* shape_ = nullptr;
  // Its bounds, when any of its boxes has a volume.
  csg::Cube3 shapeBounds_;
  bool shapeHasVolume_ = false;
  csg::Cube3 bounds_;
  csg::Cube3 lastBounds_;
  csg::Region3 worldRegion_;
};

}  // namespace veldrin::phys
