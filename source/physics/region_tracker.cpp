#include "physics/region_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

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

// The cells, bounds and tests of a world region in either form: real
// regions round outward to cells, integer ones are their own cells.
csg::Region3i CellsOf(const csg::Region3& world) { return csg::ToInt(world); }
csg::Region3i CellsOf(const csg::Region3i& world) { return world; }
csg::Cube3i BoundsOf(const csg::Region3& world) { return csg::ToInt(world.GetBounds()); }
csg::Cube3i BoundsOf(const csg::Region3i& world) { return world.GetBounds(); }
bool Meets(const csg::Region3& world, const csg::Cube3& box) { return world.Intersects(box); }
bool Meets(const csg::Region3i& world, const csg::Cube3& box) {
  return world.Intersects(csg::ToInt(box));
}
void Clip(csg::Region3& region, const csg::Region3& world) { region.Subtract(world); }
void Clip(csg::Region3& region, const csg::Region3i& world) {
  region.Subtract(csg::ToFloat(world));
}

// Box for box, so the same space in the same split.
template <typename R>
bool SameBoxes(const R& a, const R& b) {
  const auto& x = a.GetContents();
  const auto& y = b.GetContents();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i].min != y[i].min || x[i].max != y[i].max) return false;
  return true;
}

// Nothing a reader of the region could tell apart: tags and churn too.
template <typename R>
bool Identical(const R& a, const R& b) {
  if (!SameBoxes(a, b) || a.GetChurn() != b.GetChurn()) return false;
  const auto& x = a.GetContents();
  const auto& y = b.GetContents();
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i].tag != y[i].tag) return false;
  return true;
}

}  // namespace

template <typename R>
RegionTrackerOf<R>::RegionTrackerOf(NavGrid& grid, TrackerType type,
                                    const std::shared_ptr<om::Entity>& entity)
    : CollisionTracker(grid, type, entity) {}

template <typename R>
RegionTrackerOf<R>::~RegionTrackerOf() {
  GetNavGrid().OnTrackerDestroyed(*this, csg::ToFloat(lastBounds_));
}

template <typename R>
int RegionTrackerOf<R>::GetTraceCategory() const {
  return GetNavGrid().GetTraceCategory();
}

template <typename R>
void RegionTrackerOf<R>::TrackRegion(const std::shared_ptr<Guard>& guard) {
  guard->OnChanged(std::function<void()>([this] { MarkChanged(); }));
  guard_ = guard->PushObjectState();
}

template <typename R>
csg::Region3i RegionTrackerOf<R>::GetOverlappingRegion(const csg::Cube3i& bounds) const {
  if (!HasShape()) return {};
  return cells_ & bounds;
}

template <typename R>
void RegionTrackerOf<R>::VisitCells(const csg::Cube3i&, const CellVisitor& visit) const {
  if (HasShape()) visit(cells_);
}

template <typename R>
bool RegionTrackerOf<R>::Intersects(const csg::Cube3& box) const {
  // The cached region first: most boxes asked about miss it, and the
  // component need not be taken for them.
  return Meets(worldRegion_, box) && HasShape();
}

template <typename R>
void RegionTrackerOf<R>::ClipRegion(csg::Region3& region) const {
  if (HasShape()) Clip(region, worldRegion_);
}

template <typename R>
void RegionTrackerOf<R>::MarkChanged() {
  // The last boxes are compared further on; asked for before the locks of
  // the component and the entity, which wait out their own misses.
  __builtin_prefetch(worldRegion_.GetContents().data());
  const SharedBox box = GetRegion();
  if (!box) {
    reportedShape_ = false;
    ReportLastBoundsOnce();
    return;
  }
  // LocalToWorld needs the entity; one that is gone keeps its filing.
  const std::shared_ptr<om::Entity> entity = GetEntity();
  if (!entity) return;
  R world = LocalToWorld(box->Get(), entity);
  if (!IsPlaceable(csg::ToFloat(world.GetBounds()))) {
    LOG(physics.navgrid, 1) << "refusing the region of " << entity << " at " << world.GetBounds()
                            << ": no place in the grid";
    refused_ = true;
    reportedShape_ = false;
    worldRegion_ = R();
    cells_ = csg::Region3i();
    ReportLastBoundsOnce();
    return;
  }
  refused_ = false;
  // The same boxes as last reported: a mover that stays on its voxel.
  const bool sameShape = reportedShape_ && SameBoxes(world, worldRegion_);
  // The same region makes the same cells: only a new one rebuilds them.
  if (!sameShape || !Identical(world, worldRegion_)) {
    worldRegion_ = std::move(world);
    cells_ = CellsOf(worldRegion_);
    if (GetType() == PLATFORM) {
      csg::Region3i top;
      for (const csg::Cube3i& c : cells_.GetContents())
        top.AddUnique(csg::Cube3i(csg::Point3i(c.min.x, c.max.y - 1, c.min.z), c.max, 0));
      cells_ = top;
    }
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
    bounds = BoundsOf(worldRegion_);
  }
  {
    const RepeatReportScope repeat(*this, sameShape && bounds == lastBounds_);
    GetNavGrid().OnTrackerBoundsChanged(csg::ToFloat(lastBounds_), csg::ToFloat(bounds), *this);
  }
  lastBounds_ = bounds;
  reportedShapeless_ = false;
  reportedShape_ = true;
}

template <typename R>
void RegionTrackerOf<R>::ReportLastBoundsOnce() {
  // The tiles under the last bounds still hold the old cells; one more
  // report makes them rebuild without them.
  if (reportedShapeless_) return;
  reportedShapeless_ = true;
  const csg::Cube3 last = csg::ToFloat(lastBounds_);
  GetNavGrid().OnTrackerBoundsChanged(last, last, *this);
}

template class RegionTrackerOf<csg::Region3>;
template class RegionTrackerOf<csg::Region3i>;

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
  return shape && shape->CanPassThrough(entity, worldPoint);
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
