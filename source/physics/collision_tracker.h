#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/memory_profile.h"
#include "physics/tracker_type.h"

namespace veldrin::dm {
class Trace;
}

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {

class NavGrid;
class NavGridTile;

// The grid's entity-data answers for one uri, as its cache held them when
// last asked for a tracker's entity: a tile that asks again for the same
// uri is answered without the cache's look-up.
struct EntityDataNote {
  std::string uri;
  uint32_t bits = 0;
};

// The space one component of one entity takes up in one grid. The grid
// owns its trackers; tiles list them by plain pointer. A tracker holds its
// entity weakly, so it never keeps game objects alive.
class CollisionTracker : public std::enable_shared_from_this<CollisionTracker> {
 public:
  CollisionTracker(NavGrid& grid, TrackerType type, const std::shared_ptr<om::Entity>& entity);
  virtual ~CollisionTracker();
  CollisionTracker(const CollisionTracker&) = delete;
  CollisionTracker& operator=(const CollisionTracker&) = delete;

  // Called once by the grid, right after it stored the tracker: installs
  // the traces, and a tracker that knows its shape reports it before
  // returning. The base follows the entity's Mob transform, if it has one,
  // without a first report.
  virtual void Initialize();
  // The integer cells of the current world shape inside `bounds`, in world
  // coordinates.
  virtual csg::Region3i GetOverlappingRegion(const csg::Cube3i& bounds) const = 0;
  // False when the watched component is gone.
  virtual bool Intersects(const csg::Cube3& box) const = 0;
  // Subtracts the current world shape; trackers without one leave it.
  virtual void ClipRegion(csg::Region3& region) const = 0;
  // Recomputes the shape and reports a bounds change to the grid.
  virtual void MarkChanged() = 0;
  // Hands `visit`, at most once, a region whose boxes clipped to `bounds`
  // are the boxes of GetOverlappingRegion(bounds), those clipped away
  // aside: a tracker that keeps its cells hands them as they are, so the
  // tile data reads them without a copy. The base hands that region.
  using CellVisitor = std::function<void(const csg::Region3i&)>;
  virtual void VisitCells(const csg::Cube3i& bounds, const CellVisitor& visit) const;

  // Empty once the entity is gone.
  std::shared_ptr<om::Entity> GetEntity() const { return entity_.lock(); }
  // The same question without taking a reference.
  bool HasEntity() const { return !entity_.expired(); }
  // Taken at construction, so the tracker can be unlisted after the
  // entity went.
  int32_t GetEntityId() const { return entityId_; }
  NavGrid& GetNavGrid() const { return grid_; }
  TrackerType GetType() const { return type_; }

  // The voxel [point, point + 1).
  bool Intersects(const csg::Point3i& point) const;
  // Tests the bounding box first, then the boxes in the region's order.
  bool Intersects(const csg::Region3& region) const;

  // The base object's size, whatever the class, under "CollisionTracker".
  void ComputeMemoryUsage(dm::MemoryProfile& profile) const;

  // The grid's note of the last report: its bounds and their tile range,
  // and the range's tile when it holds one only.
  struct Filing {
    csg::Cube3 bounds;
    csg::Cube3i range;
    bool noted = false;
    NavGridTile* tile = nullptr;
  };
  Filing& GetFiling() { return filing_; }
  EntityDataNote& GetEntityDataNote() { return entityDataNote_; }
  // True while a report runs that changes neither the shape nor its
  // bounds: the tiles hear of it, but what meets a box stays the same.
  bool IsRepeatReport() const { return repeatReport_; }

 protected:
  // Around such a report; cleared however it ends.
  class RepeatReportScope {
   public:
    RepeatReportScope(CollisionTracker& tracker, bool repeat) : tracker_(tracker) {
      tracker_.repeatReport_ = repeat;
    }
    ~RepeatReportScope() { tracker_.repeatReport_ = false; }
    RepeatReportScope(const RepeatReportScope&) = delete;
    RepeatReportScope& operator=(const RepeatReportScope&) = delete;

   private:
    CollisionTracker& tracker_;
  };

 private:
  NavGrid& grid_;
  TrackerType type_;
  std::weak_ptr<om::Entity> entity_;
  int32_t entityId_;
  std::shared_ptr<dm::Trace> transformTrace_;
  Filing filing_;
  EntityDataNote entityDataNote_;
  bool repeatReport_ = false;
};

// What the tile data asks of a MOVEMENT_MODIFIER tracker: its component's
// factors, 0 when the component is gone.
class MovementModifierSource {
 public:
  virtual float GetModifier() const = 0;
  virtual float GetNavPreferenceModifier() const = 0;

 protected:
  ~MovementModifierSource() = default;
};

// What the tile data asks of a MOVEMENT_GUARD tracker: whether the guard
// lets the entity into that world voxel.
class MovementGuardSource {
 public:
  virtual bool CanPassThrough(const std::shared_ptr<om::Entity>& entity,
                              const csg::Point3i& worldPoint) const = 0;

 protected:
  ~MovementGuardSource() = default;
};

}  // namespace veldrin::phys
