/*
 * Estimates how far a search still is from the nearest of several destinations, using one box for
 * far points and a walk over the destinations for near ones. Adding a destination, or a change
 * that one reports, widens bounds_, and NoteCellBounds then refreshes the integer copy that the
 * whole-number overloads test first. The near walks also erase destinations that are no longer
 * valid, so dsts_ can shrink during a query and indexes into it should not be kept across one.
 */
#include "simulation/jobs/path_finder_dst_group.h"

#include <cfloat>

#include "core/log.h"
#include "csg/util.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/oct_tree.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/path_finder_entity_dst.h"

#define GROUP_LOG(lvl)                                                                            \
  LOG(simulation.pathfinder.astar, lvl) << "[dst group id: " << id_ << " count: " << dsts_.size() \
                                        << " pf: " << pathFinder_.GetName() << "] "

namespace veldrin::simulation {
namespace {

// Server thread only.
int32_t nextGroupId = 1;

// This is 64 units squared, so distances are compared without taking a root. A mob 64 away from
// center_ gives 4096 and is accepted; one 65 away gives 4225 and is not.
constexpr double kGroupRadiusSquared = 4096.0;

double DistanceSquared(const csg::Point3& a, const csg::Point3& b) {
  const csg::Point3 d = b - a;
  return d.x * d.x + d.y * d.y + d.z * d.z;
}

csg::Point3 Middle(const csg::Cube3& box) { return (box.min + box.max) * 0.5; }

// The range is tested before the cast because converting a double outside int's range is
// undefined; NaN fails the comparisons too. The strict limits also refuse the two extreme ints, so
// the lowest value accepted is -2147483647 and hi - 1 in ClosestCell cannot overflow.
bool IsWholeInt(double v) {
  return v > -2147483648.0 && v < 2147483647.0 && static_cast<double>(static_cast<int>(v)) == v;
}

// csg::ToClosestInt, with whole numbers (cells' corners, mostly) taken as
// they are: each is its own closest integer.
csg::Point3i ClosestInt(const csg::Point3& p) {
  if (IsWholeInt(p.x) && IsWholeInt(p.y) && IsWholeInt(p.z))
    return csg::Point3i(static_cast<int>(p.x), static_cast<int>(p.y), static_cast<int>(p.z));
  return csg::ToClosestInt(p);
}
// Lets EstimateCostFrom call ClosestInt on either point type. The argument comes back by
// reference, so the result lives no longer than the point passed in.
const csg::Point3i& ClosestInt(const csg::Point3i& p) { return p; }

float GridDistanceSquared(const csg::Point3& a, const csg::Point3& b) {
  return phys::OctTree::DistanceSquared(ClosestInt(a), ClosestInt(b));
}

// Doubles as the test for whether a group has bounds yet, since bounds_ starts as the zero cube.
bool HasVolume(const csg::Cube3& box) { return box.GetArea() > 0.0; }

// Squared grid distance from `from` to one destination.
float EstimateCostTo(const PathFinderDst& dst, const csg::Point3& from) {
  const csg::Region3& region = dst.GetWorldSpaceAdjacentRegion();
  // FLT_MAX loses the strict comparison in the callers' loops, so an empty destination is never
  // picked as the closest.
  if (region.IsEmpty()) return FLT_MAX;
  const csg::Point3i start = ClosestInt(from);
  const csg::Cube3& bounds = dst.GetWorldSpaceAdjacentBounds();
  csg::Point3i target;
  if (bounds.Contains(from)) {
    target = ClosestInt(region.GetClosestPoint(from));
  } else {
    target = ClosestInt(bounds.GetClosestPoint(from));
    // Both points can round to the same cell although `from` is outside the box. That would give
    // 0, which reads as arrived, so the region itself is asked.
    if (target == start) target = ClosestInt(region.GetClosestPoint(from));
  }
  return phys::OctTree::DistanceSquared(start, target);
}

// Squared real distance; 0 once the region reaches into the box.
float EstimateCostTo(const PathFinderDst& dst, const csg::Cube3& box, const csg::Point3& from) {
  const csg::Region3& region = dst.GetWorldSpaceAdjacentRegion();
  if (region.IsEmpty()) return FLT_MAX;
  const csg::Cube3& bounds = dst.GetWorldSpaceAdjacentBounds();
  csg::Point3 target;
  // Overlapping bounds do not prove contact, because the region may have gaps where the box lies.
  // The region is therefore tested itself before 0 is returned.
  if (bounds.Intersects(box)) {
    if (region.Intersects(box)) return 0.0f;
    target = region.GetClosestPoint(from);
  } else {
    target = bounds.GetClosestPoint(from);
  }
  // Nothing is rounded to cells here: from (0, 0, 0) to (1.5, 0, 2) gives 2.25 + 4 = 6.25.
  return static_cast<float>(DistanceSquared(from, target));
}

}  // namespace

PathFinderDstGroup::PathFinderDstGroup(AStarPathFinder& pathFinder,
                                       const std::weak_ptr<om::Entity>& source,
                                       const PathFinderDst::ChangedCallback& changed)
    : id_(nextGroupId++), srcEntity_(source), pathFinder_(pathFinder), changedCb_(changed) {}

// The lambda captures the group's address, so a group that has destinations must not be copied or
// moved.
PathFinderDst::ChangedCallback PathFinderDstGroup::MakeChangedCallback() {
  // The group outlives its destinations, which hold this callback.
  return [this](PathFinderDst& dst, const char* reason) { OnDestinationChanged(dst, reason); };
}

PathFinderEntityDst* PathFinderDstGroup::AddDestination(const std::weak_ptr<om::Entity>& target) {
  // The destination's constructor already runs Start, so OnDestinationAdded can read its bounds.
  // The pointer returned below owns nothing and is good only while a shared pointer, normally the
  // one in dsts_, keeps the destination.
  auto dst =
      std::make_shared<PathFinderEntityDst>(pathFinder_, srcEntity_, target, MakeChangedCallback());
  dsts_.push_back(dst);
  OnDestinationAdded(*dst);
  return dst.get();
}

PathFinderRegionDst* PathFinderDstGroup::AddDestination(const csg::Region3& region) {
  auto dst =
      std::make_shared<PathFinderRegionDst>(pathFinder_, srcEntity_, region, MakeChangedCallback());
  dsts_.push_back(dst);
  OnDestinationAdded(*dst);
  return dst.get();
}

void PathFinderDstGroup::OnDestinationAdded(PathFinderDst& dst) {
  GROUP_LOG(8) << "new dst " << dst.GetId() << "; total: " << dsts_.size();
  const csg::Cube3& box = dst.GetWorldSpaceAdjacentBounds();
  // The first box with volume fixes center_, and later growth does not move it. With a first box
  // of 0 to 10 on x, center_ stays at 5 even after bounds_ has grown to 40, so new members are
  // still measured from 5.
  if (!HasVolume(bounds_) && HasVolume(box)) {
    bounds_ = box;
    center_ = Middle(box);
    GROUP_LOG(8) << "bounds " << DescribeBounds(bounds_) << "; center " << center_;
  }
  if (HasVolume(box)) ExtendBounds(box);
  NoteCellBounds();
}

void PathFinderDstGroup::ExtendBounds(const csg::Cube3& box) {
  if (!HasVolume(box)) return;
  // Reached when a destination had an empty region on being added and gets its first points
  // through a later change.
  if (!HasVolume(bounds_)) {
    bounds_ = box;
    center_ = Middle(box);
  } else {
    // Two opposite corners are enough for an axis-aligned box: 0 to 10 grown by 20 to 25 becomes 0
    // to 25, gap included.
    bounds_.Grow(box.min);
    bounds_.Grow(box.max);
  }
  GROUP_LOG(8) << "new bounds " << DescribeBounds(bounds_);
  NoteCellBounds();
}

void PathFinderDstGroup::NoteCellBounds() {
  const csg::Point3& lo = bounds_.min;
  const csg::Point3& hi = bounds_.max;
  // Has to be renewed after bounds_ changes, or the integer shortcuts would measure to the old
  // box. One fractional corner, such as 3.5, clears the flag and sends estimates through real
  // numbers; cellBounds_ then keeps old values that are not read.
  hasCellBounds_ = HasVolume(bounds_) && IsWholeInt(lo.x) && IsWholeInt(lo.y) && IsWholeInt(lo.z) &&
                   IsWholeInt(hi.x) && IsWholeInt(hi.y) && IsWholeInt(hi.z);
  if (hasCellBounds_) cellBounds_ = csg::Cube3i(ClosestInt(lo), ClosestInt(hi));
}

void PathFinderDstGroup::OnDestinationChanged(PathFinderDst& dst, const char* reason) {
  GROUP_LOG(8) << "dst " << dst.GetId() << " changed: " << reason;
  // The bounds grow before the callback runs, so an owner that asks for estimates inside it
  // already gets the new area.
  ExtendBounds(dst.GetWorldSpaceAdjacentBounds());
  if (changedCb_) changedCb_(dst, reason);
}

void PathFinderDstGroup::RemoveDestination(uint64_t id) {
  for (size_t i = 0; i < dsts_.size(); ++i) {
    if (dsts_[i]->GetId() != id) continue;
    GROUP_LOG(8) << "removing dst id " << id;
    // The last destination takes the freed slot, so the order of dsts_ is not stable. An unknown
    // id changes nothing, and bounds_ keeps the removed area.
    dsts_[i] = dsts_.back();
    dsts_.pop_back();
    return;
  }
}

bool PathFinderDstGroup::AcceptsEntity(const std::shared_ptr<om::Entity>& entity) const {
  const auto mob = entity ? entity->GetComponent<om::Mob>() : nullptr;
  if (!mob) return false;
  if (dsts_.empty()) return true;
  // Destinations without any standable points leave the group without a center to measure from, so
  // it takes no further members until one of them gets a box.
  if (!HasVolume(bounds_)) return false;
  std::weak_ptr<om::Entity> root;
  return DistanceSquared(mob->GetWorldLocation(root), center_) <= kGroupRadiusSquared;
}

bool PathFinderDstGroup::AcceptsRegion(const csg::Region3& region) const {
  if (dsts_.empty()) return true;
  if (!HasVolume(bounds_)) return false;
  if (!(region.GetArea() > 0.0)) return false;
  return DistanceSquared(Middle(region.GetBounds()), center_) <= kGroupRadiusSquared;
}

bool PathFinderDstGroup::ContainsEntity(int32_t entityId) const {
  return GetDestinationIdForEntity(entityId) != -1;
}

// The first match wins. Region destinations report entity id 0, so asking for 0 finds one of those
// if the group has any.
int64_t PathFinderDstGroup::GetDestinationIdForEntity(int32_t entityId) const {
  for (const DstPtr& dst : dsts_)
    if (dst->GetEntityId() == entityId) return static_cast<int64_t>(dst->GetId());
  return -1;
}

bool PathFinderDstGroup::HasDestination(uint64_t id) const {
  return FindDestination(id) != nullptr;
}

PathFinderDstGroup::DstPtr PathFinderDstGroup::FindDestination(uint64_t id) const {
  for (const DstPtr& dst : dsts_)
    if (dst->GetId() == id) return dst;
  return nullptr;
}

int32_t PathFinderDstGroup::GetEntityIdForDestination(uint64_t id) const {
  if (const DstPtr dst = FindDestination(id)) return dst->GetEntityId();
  GROUP_LOG(1) << "unable to find any destination matching " << id;
  // 0 is also what a region destination returns, so the log line is what tells an unknown id
  // apart.
  return 0;
}

bool PathFinderDstGroup::AllDestinationsEmpty() const {
  for (const DstPtr& dst : dsts_)
    if (!dst->IsEmpty()) return false;
  return true;
}

bool PathFinderDstGroup::HasValidDestination() {
  // Stops at the first valid front, so invalid destinations may remain behind it. With A and B
  // gone and C alive, A, B, C becomes C, B and the answer is true.
  while (!dsts_.empty()) {
    if (dsts_.front()->IsValid()) return true;
    dsts_.front() = dsts_.back();
    dsts_.pop_back();
  }
  return false;
}

float PathFinderDstGroup::EstimateCostToDestination(const csg::Point3& from) {
  return EstimateCostFrom(from);
}

float PathFinderDstGroup::EstimateCostToDestination(const csg::Point3i& from) {
  // A point on the border counts as inside and takes the slow path, where single destinations are
  // measured.
  if (hasCellBounds_ && !cellBounds_.ContainsInclusive(from)) {
    const float h = phys::OctTree::DistanceSquared(from, ClosestCell(from));
    GROUP_LOG(9) << "h-fast " << h;
    return h;
  }
  return EstimateCostFrom(from);
}

csg::Point3i PathFinderDstGroup::ClosestCell(const csg::Point3i& from) const {
  // The real path's closest point, in integers: each coordinate is
  // clamped below max - 1 first and then above min.
  const auto closest = [](int p, int lo, int hi) {
    // The upper corner is exclusive, so the last cell is hi - 1. For 0 to 4, p = 9 gives 3 and p =
    // -2 gives 0.
    const int clamped = p < hi - 1 ? p : hi - 1;
    return lo > clamped ? lo : clamped;
  };
  const csg::Cube3i& b = cellBounds_;
  return csg::Point3i(closest(from.x, b.min.x, b.max.x), closest(from.y, b.min.y, b.max.y),
                      closest(from.z, b.min.z, b.max.z));
}

float PathFinderDstGroup::EstimateCostToDestination(const csg::Cube3i& box,
                                                    const csg::Point3i& from,
                                                    PathFinderDst** closest) {
  // Whole-number bounds clear of the box: the real path's far case, in
  // integers.
  if (hasCellBounds_ && !box.Intersects(cellBounds_)) {
    const float h = phys::OctTree::DistanceSquared(from, ClosestCell(from));
    GROUP_LOG(9) << "h-fast-s " << h;
    return h;
  }
  return EstimateCostToDestination(csg::ToFloat(box), csg::ToFloat(from), closest);
}

// The search's entry points are integer points, and skip the conversions.
template <typename P>
float PathFinderDstGroup::EstimateCostFrom(const P& point) {
  const csg::Point3& from = csg::ToFloat(point);
  if (!HasVolume(bounds_)) {
    GROUP_LOG(9) << "zero area!";
    return FLT_MAX;
  }
  if (bounds_.ContainsInclusive(from)) {
    float best = FLT_MAX;
    for (size_t i = 0; i < dsts_.size();) {
      // Held: a destination's estimate must not outlive an erase.
      const DstPtr dst = dsts_[i];
      if (!dst->IsValid()) {
        // The index stays put after an erase because the next destination has moved into this
        // slot.
        dsts_.erase(dsts_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      ++i;
      const float h = EstimateCostTo(*dst, from);
      if (h < best) best = h;
      // Nothing can beat 0, so the rest is skipped, including any invalid destinations there.
      if (h == 0.0f) break;
    }
    GROUP_LOG(9) << "h-slow " << best;
    return best;
  }
  const float h =
      phys::OctTree::DistanceSquared(ClosestInt(point), ClosestInt(bounds_.GetClosestPoint(from)));
  GROUP_LOG(9) << "h-fast " << h;
  return h;
}

// `closest` is written only when the box meets bounds_; the other returns leave it as the caller
// set it. It is null when no destination has points, and otherwise a pointer the group still owns.
float PathFinderDstGroup::EstimateCostToDestination(const csg::Cube3& box, const csg::Point3& from,
                                                    PathFinderDst** closest) {
  if (!HasVolume(bounds_)) {
    GROUP_LOG(9) << "zero area!";
    return FLT_MAX;
  }
  if (box.Intersects(bounds_)) {
    float best = FLT_MAX;
    PathFinderDst* bestDst = nullptr;
    for (size_t i = 0; i < dsts_.size();) {
      const DstPtr dst = dsts_[i];
      if (!dst->IsValid()) {
        dsts_.erase(dsts_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      ++i;
      const float h = EstimateCostTo(*dst, box, from);
      // Strictly less, so the earlier of two equally close destinations is kept.
      if (h < best) {
        best = h;
        bestDst = dst.get();
      }
      if (h == 0.0f) break;
    }
    if (closest) *closest = bestDst;
    GROUP_LOG(9) << "h-slow-s " << best;
    return best;
  }
  const float h = GridDistanceSquared(from, bounds_.GetClosestPoint(from));
  GROUP_LOG(9) << "h-fast-s " << h;
  return h;
}

}  // namespace veldrin::simulation
