#pragma once

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "csg/cube.h"
#include "csg/region.h"
#include "dm/store.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "physics/collision_tracker.h"
#include "physics/nav_grid.h"

namespace veldrin::phys::testing {

// A tracker over a fixed integer shape that reports every change, as the
// region trackers do. It can also stand for a movement modifier (its two
// factors) and a movement guard (the entities it refuses).
class ShapeTracker : public CollisionTracker,
                     public MovementModifierSource,
                     public MovementGuardSource {
 public:
  ShapeTracker(NavGrid& grid, TrackerType type, const std::shared_ptr<om::Entity>& entity)
      : CollisionTracker(grid, type, entity) {}
  ~ShapeTracker() override { GetNavGrid().OnTrackerDestroyed(*this, lastBounds_); }

  void SetShape(const csg::Region3i& shape) {
    shape_ = shape;
    MarkChanged();
  }
  void SetFactors(float modifier, float navPreference) {
    modifier_ = modifier;
    navPreference_ = navPreference;
  }
  const csg::Region3i& GetShape() const { return shape_; }
  void Refuse(int32_t entityId) { refused_.insert(entityId); }
  // Hands the whole shape to the tile data, as the engine's region trackers
  // hand their kept cells, instead of the base's clipped copy.
  void HandWholeShape(bool whole) { handsWholeShape_ = whole; }
  int GetGuardQuestions() const { return guardQuestions_; }

  csg::Region3i GetOverlappingRegion(const csg::Cube3i& bounds) const override {
    return shape_ & bounds;
  }
  void VisitCells(const csg::Cube3i& bounds, const CellVisitor& visit) const override {
    if (handsWholeShape_)
      visit(shape_);
    else
      CollisionTracker::VisitCells(bounds, visit);
  }
  bool Intersects(const csg::Cube3& box) const override {
    return csg::ToFloat(shape_).Intersects(box);
  }
  using CollisionTracker::Intersects;
  void ClipRegion(csg::Region3& region) const override { region.Subtract(csg::ToFloat(shape_)); }
  void MarkChanged() override {
    const csg::Cube3 bounds = csg::ToFloat(shape_.GetBounds());
    GetNavGrid().OnTrackerBoundsChanged(lastBounds_, bounds, *this);
    lastBounds_ = bounds;
  }

  float GetModifier() const override { return modifier_; }
  float GetNavPreferenceModifier() const override { return navPreference_; }
  bool CanPassThrough(const std::shared_ptr<om::Entity>& entity,
                      const csg::Point3i& worldPoint) const override {
    ++guardQuestions_;
    return !(shape_.Contains(worldPoint) && entity && refused_.count(entity->GetObjectId()));
  }

 private:
  csg::Region3i shape_;
  csg::Cube3 lastBounds_;
  float modifier_ = 0.0f;
  float navPreference_ = 0.0f;
  std::set<int32_t> refused_;
  mutable int guardQuestions_ = 0;
  bool handsWholeShape_ = false;
};

inline csg::Cube3i Box(int x0, int y0, int z0, int x1, int y1, int z1) {
  return csg::Cube3i(csg::Point3i(x0, y0, z0), csg::Point3i(x1, y1, z1), 0);
}

// A store of entities and one grid; trackers are dropped before the grid.
class TestWorld {
 public:
  explicit TestWorld(int traceCategory = 0) : grid(traceCategory, 6) {
    om::RegisterObjectTypes(store);
  }
  ~TestWorld() { trackers.clear(); }

  std::shared_ptr<om::Entity> NewEntity() {
    entities.push_back(store.AllocObject<om::Entity>());
    return entities.back();
  }
  // A tracker of a new entity (or the given one) over `shape`.
  ShapeTracker& Add(TrackerType type, const csg::Region3i& shape,
                    std::shared_ptr<om::Entity> entity = nullptr) {
    if (!entity) entity = NewEntity();
    trackers.push_back(std::make_shared<ShapeTracker>(grid, type, entity));
    trackers.back()->SetShape(shape);
    return *trackers.back();
  }
  ShapeTracker& Add(TrackerType type, const csg::Cube3i& box,
                    std::shared_ptr<om::Entity> entity = nullptr) {
    return Add(type, csg::Region3i(box), std::move(entity));
  }
  void Remove(const ShapeTracker& tracker) {
    for (auto it = trackers.begin(); it != trackers.end(); ++it) {
      if (it->get() == &tracker) {
        trackers.erase(it);
        return;
      }
    }
  }

  dm::Store store{1, "game"};
  std::vector<std::shared_ptr<om::Entity>> entities;
  NavGrid grid;
  std::vector<std::shared_ptr<ShapeTracker>> trackers;
};

}  // namespace veldrin::phys::testing
