#pragma once

#include <memory>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/region_boxes.h"
#include "om/components/destination.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/movement_modifier_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/vertical_pathing_region.h"
#include "om/deep_region_guard.h"
#include "physics/collision_tracker.h"

namespace veldrin::phys {

// What the real and the integer form of a region tracker differ in.
template <typename R>
struct RegionForm;
template <>
struct RegionForm<csg::Region3> {
  using Box = dm::Region3Box;
  using Guard = om::DeepRegion3Guard;
};
template <>
struct RegionForm<csg::Region3i> {
  using Box = dm::Region3iBox;
  using Guard = om::DeepRegion3iGuard;
};

// The region of one region component, placed in the world by the entity's
// Mob. Every change is reported, also within unchanged bounds: that is how
// a shape change reaches the tile data. R is the region type of the box.
template <typename R>
class RegionTrackerOf : public CollisionTracker {
 public:
  using SharedBox = std::shared_ptr<typename RegionForm<R>::Box>;
  using Guard = typename RegionForm<R>::Guard;

  RegionTrackerOf(NavGrid& grid, TrackerType type, const std::shared_ptr<om::Entity>& entity);
  ~RegionTrackerOf() override;

  // Platforms give only the top row of each of their boxes.
  csg::Region3i GetOverlappingRegion(const csg::Cube3i& bounds) const override;
  // The kept cells, platforms' top rows included.
  void VisitCells(const csg::Cube3i& bounds, const CellVisitor& visit) const override;
  // Platforms test their whole region here.
  bool Intersects(const csg::Cube3& box) const override;
  using CollisionTracker::Intersects;
  void ClipRegion(csg::Region3& region) const override;
  void MarkChanged() override;

  // The component's inner region box; empty when the component is gone or
  // holds none.
  virtual SharedBox GetRegion() const = 0;
  // Follows the guard: it calls MarkChanged at once and on every change.
  void TrackRegion(const std::shared_ptr<Guard>& guard);

  const R& GetWorldRegion() const { return worldRegion_; }
  const csg::Cube3i& GetLastBounds() const { return lastBounds_; }

 protected:
  // The grid's, for the component's region trace.
  int GetTraceCategory() const;

 private:
  // No shape to test: no box, or a region the tracker refused.
  bool HasShape() const { return !refused_ && GetRegion() != nullptr; }
  void ReportLastBoundsOnce();

  std::shared_ptr<Guard> guard_;
  csg::Cube3i lastBounds_;
  R worldRegion_;
  // The integer cells of the world region, platforms cut to their top row.
  csg::Region3i cells_;
  bool refused_ = false;
  // Set once a shapeless state has been reported, so it is reported once.
  bool reportedShapeless_ = false;
  // The last report was of worldRegion_ as a shape to test.
  bool reportedShape_ = false;
};

// The form of every component's tracker: real region boxes.
using RegionTracker = RegionTrackerOf<csg::Region3>;
// Integer region boxes: bounds without rounding, no component uses it yet.
using IntegerRegionTracker = RegionTrackerOf<csg::Region3i>;

// The shared half of the five region trackers: the component, held weakly,
// and the trace reason.
template <typename C>
class ComponentRegionTracker : public RegionTracker {
 public:
  ComponentRegionTracker(NavGrid& grid, TrackerType type, const std::shared_ptr<om::Entity>& entity,
                         const std::shared_ptr<C>& component, const char* reason)
      : RegionTracker(grid, type, entity), component_(component), reason_(reason) {}

  void Initialize() override {
    CollisionTracker::Initialize();
    const std::shared_ptr<C> component = component_.lock();
    if (!component) return;
    TrackRegion(component->TraceRegion(reason_, GetTraceCategory()));
  }
  SharedBox GetRegion() const override {
    const std::shared_ptr<C> component = component_.lock();
    return component ? component->GetRegion() : nullptr;
  }

 protected:
  std::shared_ptr<C> GetComponent() const { return component_.lock(); }

 private:
  std::weak_ptr<C> component_;
  const char* reason_;
};

// COLLISION for a SOLID shape, PLATFORM or NON_COLLISION: the grid picks.
class RegionCollisionShapeTracker : public ComponentRegionTracker<om::RegionCollisionShape> {
 public:
  RegionCollisionShapeTracker(NavGrid& grid, TrackerType type,
                              const std::shared_ptr<om::Entity>& entity,
                              const std::shared_ptr<om::RegionCollisionShape>& shape);
};

// A ladder; its normal stays in the component.
class VerticalPathingRegionTracker : public ComponentRegionTracker<om::VerticalPathingRegion> {
 public:
  VerticalPathingRegionTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                               const std::shared_ptr<om::VerticalPathingRegion>& region);
};

class MovementGuardShapeTracker : public ComponentRegionTracker<om::MovementGuardShape>,
                                  public MovementGuardSource {
 public:
  MovementGuardShapeTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                            const std::shared_ptr<om::MovementGuardShape>& shape);

  // A guard whose component is gone lets no one through.
  bool CanPassThrough(const std::shared_ptr<om::Entity>& entity,
                      const csg::Point3i& worldPoint) const override;
};

class MovementModifierShapeTracker : public ComponentRegionTracker<om::MovementModifierShape>,
                                     public MovementModifierSource {
 public:
  MovementModifierShapeTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                               const std::shared_ptr<om::MovementModifierShape>& shape);

  // 0 once the component is gone.
  float GetModifier() const override;
  float GetNavPreferenceModifier() const override;
};

// Sets no tile bits, but is filed where its region is, so entity queries
// find it.
class DestinationTracker : public ComponentRegionTracker<om::Destination> {
 public:
  DestinationTracker(NavGrid& grid, const std::shared_ptr<om::Entity>& entity,
                     const std::shared_ptr<om::Destination>& destination);
};

}  // namespace veldrin::phys
