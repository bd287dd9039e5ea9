/*
 * Gives tests a collision tracker whose voxels they choose directly. Queries answer straight from
 * the stored shape, while the nav grid learns of a change only through MarkChanged; construction
 * does not call it, so whoever creates a tracker must do so once. A second type adds a movement
 * preference to the same box.
 */
#pragma once

#include <memory>

#include "csg/cube.h"
#include "csg/region.h"
#include "csg/util.h"
#include "om/entity.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"

namespace veldrin::simulation::testing {

// A box of voxels of one tracker type that the test can move or empty,
// filed as terrain and region trackers file theirs.
class BoxTracker : public phys::CollisionTracker {
 public:
  BoxTracker(phys::NavGrid& grid, phys::TrackerType type, const std::shared_ptr<om::Entity>& entity,
             const csg::Cube3i& box)
      : CollisionTracker(grid, type, entity), shape_(box) {}
  // Passes the bounds last reported, which are what the grid was told, so the grid must outlive
  // the tracker.
  ~BoxTracker() override { GetNavGrid().OnTrackerDestroyed(*this, bounds_); }

  void SetShape(const csg::Region3i& shape) {
    shape_ = shape;
    MarkChanged();
  }
  csg::Region3i GetOverlappingRegion(const csg::Cube3i& bounds) const override {
    return shape_ & bounds;
  }
  bool Intersects(const csg::Cube3& box) const override {
    return csg::ToFloat(shape_).Intersects(box);
  }
  using CollisionTracker::Intersects;
  void ClipRegion(csg::Region3& region) const override { region.Subtract(csg::ToFloat(shape_)); }
  void MarkChanged() override {
    const csg::Cube3 bounds = csg::ToFloat(shape_.GetBounds());
    // The grid gets the old bounds and the new ones together, so bounds_ may be overwritten only
    // after this call; set earlier, both arguments would be the same box.
    GetNavGrid().OnTrackerBoundsChanged(bounds_, bounds, *this);
    bounds_ = bounds;
  }

 private:
  csg::Region3i shape_;
  csg::Cube3 bounds_;
};

// A mover's ground that movement modifiers prefer or avoid.
class PreferenceTracker : public BoxTracker, public phys::MovementModifierSource {
 public:
  PreferenceTracker(phys::NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                    const csg::Cube3i& box, float preference)
      : BoxTracker(grid, phys::MOVEMENT_MODIFIER, entity, box), preference_(preference) {}
  float GetModifier() const override { return 0.0f; }
  float GetNavPreferenceModifier() const override { return preference_; }

 private:
  float preference_;
};

}  // namespace veldrin::simulation::testing
