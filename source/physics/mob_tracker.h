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
  // The collision region at the last grid location, made on the first
  // question after a move: a walker asked nothing between two steps costs
  // no boxes.
  const csg::Region3& WorldRegion() const;
  // Its integer form, kept likewise.
  const csg::Region3i& IntRegion() const;

  // What every move reads comes first, beside the base's filing note;
  // the boxes, read on questions only, last.
  std::weak_ptr<om::Mob> mob_;
  const om::Mob* mobObject_;  // mob_'s, while it lives
  // The collision region at the last change: one of om::Mob's fixed
  // regions, which outlive every mob.
  const csg::Region3* shape_ = nullptr;
  bool shapeHasVolume_ = false;  // of shape_
  // Whether worldRegion_ and intRegion_ are older than the last change;
  // intStale_ holds whenever worldStale_ does.
  mutable bool worldStale_ = false;
  mutable bool intStale_ = false;
  csg::Point3 offset_;  // the grid location at the last change
  csg::Cube3 bounds_;
  csg::Cube3 lastBounds_;
  csg::Cube3 shapeBounds_;  // of shape_, when any of its boxes has a volume
  // Made from shape_ at offset_ unless stale; builtFrom_ is the shape
  // they were made from.
  mutable csg::Region3 worldRegion_;
  mutable csg::Region3i intRegion_;
  mutable const csg::Region3* builtFrom_ = nullptr;
};

}  // namespace veldrin::phys
