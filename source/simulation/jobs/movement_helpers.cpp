/*
 * Answers two kinds of question for movers: where one can stand next to a target, and which voxels
 * a straight line crosses. GetTargetAdjacentRegion builds the world region beside a target,
 * GetRegionAdjacentToEntity fits it to the mover, and the closest-point and adjacency tests work
 * on that result. The direct path drives the voxel walk with a move check that picks the height of
 * each step, while the pruning methods thin a finished list of points to its corners. Nothing is
 * stored on the helper between calls; results leave through return values and out parameters.
 */
#include "simulation/jobs/movement_helpers.h"

#include <algorithm>
#include <cstdlib>

#include "core/exception.h"
#include "core/log.h"
#include "csg/adjacency.h"
#include "csg/cube.h"
#include "csg/util.h"
#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "om/components/destination.h"
#include "om/components/mob.h"
#include "om/components/region_collision_shape.h"
#include "om/entity.h"
#include "physics/local_to_world.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"

// The helper's own level decides, not a configuration key.
#define MOVEMENT_LOG(lvl)                                 \
  logLevel_ < (lvl) ? (void)0                             \
                    : ::veldrin::log::detail::Voidify() & \
                          ::veldrin::log::Line("movement helpers", (lvl)).Stream()

namespace veldrin::simulation {

namespace {

constexpr int kAxisX = 1;
constexpr int kAxisZ = 3;

const csg::Point3 kHorizontalNeighbors[] = {csg::Point3(-1, 0, 0), csg::Point3(1, 0, 0),
                                            csg::Point3(0, 0, -1), csg::Point3(0, 0, 1)};
// A reversible walk takes the first three: a drop of two cannot be climbed back.
constexpr int kStepOffsets[] = {0, 1, -1, -2};
constexpr int kReversibleStepOffsets = 3;

// Wider than any slope bound: GetSlopeBounds keeps the minor axis no longer than the major, so its
// bounds stay within 1.5 either way.
constexpr float kWindowOpen = 100.0f;

// Puts off computing the bounds until the line is really streamed, which MOVEMENT_LOG skips below
// its level. It holds a reference, so it must not outlive the region.
struct BoundsText {
  const csg::Region3& region;
};
std::ostream& operator<<(std::ostream& out, const BoundsText& b) {
  return out << b.region.GetBounds();
}

// A component's region, or null when its box is empty.
const csg::Region3* RegionOf(const dm::SharedRegion3Box& box) {
  return box ? &box->Get() : nullptr;
}

// Boxes that lie one above the other can overlap once lengthened, so each is joined through Add
// instead of being copied across as it is.
csg::Region3 ExtrudedDown(const csg::Region3& region, int down) {
  csg::Region3 result;
  for (const csg::Cube3& box : region.GetContents()) result.Add(box.ExtrudedY(down, 0));
  return result;
}

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

double Along(const csg::Point3& p, int axis) { return axis == kAxisX ? p.x : p.z; }

// Height is left out because a step function may climb or drop on the way, so a walk's end is
// known by x and z alone.
bool SameColumn(const csg::Point3i& a, const csg::Point3i& b) { return a.x == b.x && a.z == b.z; }

}  // namespace

// Tries three sources in order: the destination's adjacent region, the surroundings of the
// collision shape, then the four voxels beside the location. An empty result means the target is
// null, has no mob, hangs on a bone or is outside the world, or that the chosen source was itself
// empty.
csg::Region3 MovementHelper::GetTargetAdjacentRegion(const EntityPtr& target) const {
  if (!target) {
    MOVEMENT_LOG(5) << "invalid entity ptr.  returning empty region";
    return csg::Region3();
  }
  const std::shared_ptr<om::Mob> mob = target->GetComponent<om::Mob>();
  if (!mob) {
    MOVEMENT_LOG(5) << target << " has no mob component.  returning empty region";
    return csg::Region3();
  }
  if (!mob->GetBone().empty()) {
    MOVEMENT_LOG(5) << target << " is attached to \"" << mob->GetBone()
                    << "\" bone.  returning empty region";
    return csg::Region3();
  }
  std::weak_ptr<om::Entity> root;
  // This call also fills in root, so it must come before the root test.
  const csg::Point3 location = mob->GetWorldGridLocation(root);
  if (!om::IsRootEntity(root)) {
    MOVEMENT_LOG(5) << target << " is not in the world.  returning empty region";
    return csg::Region3();
  }
  MOVEMENT_LOG(9) << target << " location: " << location;

  // A destination without an adjacent region falls through to the shape. One whose region is
  // present but empty does not: that empty region is the answer.
  if (const auto destination = target->GetComponent<om::Destination>()) {
    if (const csg::Region3* adjacent = RegionOf(destination->GetAdjacent())) {
      csg::Region3 world = phys::LocalToWorld(*adjacent, target);
      MOVEMENT_LOG(9) << "adjacent region world bounds: " << BoundsText{world};
      return world;
    }
    MOVEMENT_LOG(9) << target << " has no adjacent";
  } else {
    MOVEMENT_LOG(9) << target << " has no destination";
  }

  if (const auto shape = target->GetComponent<om::RegionCollisionShape>()) {
    if (const csg::Region3* region = RegionOf(shape->GetRegion())) {
      const csg::Region3 sides = csg::GetAdjacent(csg::ToIntegral(*region), csg::ALL_EDGES);
      csg::Region3 world = phys::LocalToWorld(sides, target);
      MOVEMENT_LOG(9) << "computed rcs adjacent world region bounds: " << BoundsText{world};
      return world;
    }
  }
  MOVEMENT_LOG(9) << target << " has no region collision shape";

  MOVEMENT_LOG(7) << target << "using points adjacent to item location";
  csg::Region3 region;
  // The location is already in world coordinates, so no conversion follows. A target at (4, 0, 7)
  // gives (3, 0, 7), (5, 0, 7), (4, 0, 6) and (4, 0, 8).
  for (const csg::Point3& offset : kHorizontalNeighbors)
    region.AddUnique(csg::Cube3(location + offset, 0));
  return region;
}

// The region is lowered only for a humanoid mover and a target that allows vertical adjacency; a
// missing mover or mob gets the plain region. The depth of 2 matches what GetEntityReach reports
// below a humanoid, so change both together.
csg::Region3 MovementHelper::GetRegionAdjacentToEntity(const EntityPtr& mover,
                                                       const EntityPtr& target) const {
  csg::Region3 region = GetTargetAdjacentRegion(target);
  const std::shared_ptr<om::Mob> moverMob = mover ? mover->GetComponent<om::Mob>() : nullptr;
  const std::shared_ptr<om::Mob> targetMob = target ? target->GetComponent<om::Mob>() : nullptr;
  if (!moverMob || !targetMob || !targetMob->GetAllowVerticalAdjacent() ||
      moverMob->GetMobCollisionType() != om::Mob::HUMANOID) {
    return region;
  }
  // A humanoid reaches two voxels below its feet.
  region = ExtrudedDown(region, 2);
  region.OptimizeByMerge("GetRegionAdjacentToEntity");
  return region;
}

// Voxels where the mover cannot stand are removed before the closest one is chosen, so the answer
// is always standable by that test. When none remain, out is left untouched.
bool MovementHelper::GetClosestPointAdjacentToEntity(phys::NavGrid& grid, const csg::Point3& from,
                                                     const EntityPtr& mover,
                                                     const EntityPtr& target,
                                                     csg::Point3& out) const {
  csg::Region3 region = GetRegionAdjacentToEntity(mover, target);
  grid.GetQueries().RemoveNonStandable(mover, region);
  if (region.IsEmpty()) {
    MOVEMENT_LOG(5) << "region is empty in GetClosestPointAdjacentToEntity.  returning false";
    return false;
  }
  out = region.GetClosestPoint(from);
  MOVEMENT_LOG(5) << "returning pt " << out << " from GetClosestPointAdjacentToEntity.";
  return true;
}

bool MovementHelper::GetWorldPointOfInterest(const EntityPtr& entity,
                                             const csg::Point3& adjacentPoint,
                                             csg::Point3& out) const {
  // Nothing to place a point by.
  if (!entity) return false;
  // Without a destination the entity's own origin serves as the point of interest.
  csg::Point3 local(0, 0, 0);
  if (const auto destination = entity->GetComponent<om::Destination>()) {
    if (!destination->GetPointOfInterest(phys::WorldToLocal(adjacentPoint, entity), local)) {
      return false;
    }
  }
  out = phys::LocalToWorld(local, entity);
  // Height is ignored, and the squared length spares a root since 1 squared is 1. A diagonal
  // neighbour gives 2 and is logged, but the point is still returned.
  const double dx = adjacentPoint.x - out.x;
  const double dz = adjacentPoint.z - out.z;
  if (dx * dx + dz * dz != 1.0) {
    MOVEMENT_LOG(5) << "warning: distance from adjacentPoint " << adjacentPoint << " to " << out
                    << " is not 1.";
  }
  return true;
}

bool MovementHelper::IsAdjacentTo(const EntityPtr& entity, const EntityPtr& target) const {
  const std::shared_ptr<om::Mob> mob = entity ? entity->GetComponent<om::Mob>() : nullptr;
  if (!mob) return false;
  std::weak_ptr<om::Entity> root;
  const csg::Point3 location = mob->GetWorldLocation(root);
  if (!om::IsRootEntity(root)) return false;
  return GetRegionAdjacentToEntity(entity, target).Contains(location);
}

void MovementHelper::GetEntityReach(int32_t collisionType, int32_t& below, int32_t& above) const {
  below = collisionType == om::Mob::HUMANOID ? 2 : 0;
  above = 0;
}

// Gives the slope to the voxel's centre and to half a voxel either side of it. A delta of (4, 0,
// 1) along x gives slope 0.25, upper 0.375 and lower 0.125. Dividing by the major axis's absolute
// length leaves the sign to the minor axis alone.
void MovementHelper::GetSlopeBounds(const csg::Point3i& delta, int axis, float& upper, float& lower,
                                    float& slope) const {
  if (axis != kAxisX && axis != kAxisZ) throw core::Exception("GetSlopeBounds: Illegal axis");
  const int64_t major = axis == kAxisX ? delta.x : delta.z;
  const int64_t minor = axis == kAxisX ? delta.z : delta.x;
  if (major == 0) throw core::Exception("GetSlopeBounds: Major axis coordinate cannot be zero");
  if (Abs(minor) > Abs(major))
    throw core::Exception("GetSlopeBounds: Minor axis is longer than major axis");
  const float m = static_cast<float>(minor);
  const float length = static_cast<float>(Abs(major));
  upper = (m + 0.5f) / length;
  lower = (m - 0.5f) / length;
  slope = m / length;
}

// Cuts the path into runs of equal height and drops consecutive duplicates, which meets both
// demands of the planar version. Each run keeps its first and last point, so the two ends of every
// height change survive.
MovementHelper::Points MovementHelper::PruneCollinearPathPoints(const Points& points) const {
  if (points.size() < 2) return points;
  Points run{points[0]};
  Points result;
  const auto flush = [&]() {
    const Points pruned = PruneCollinearPathPointsPlanar(run);
    result.insert(result.end(), pruned.begin(), pruned.end());
    run.clear();
  };
  for (size_t i = 1; i < points.size(); ++i) {
    const csg::Point3& prev = points[i - 1];
    const csg::Point3& cur = points[i];
    if (cur.y != prev.y) flush();
    if (cur != prev) run.push_back(cur);
  }
  flush();
  return result;
}

// Keeps a window of slopes from the anchor that pass within half a voxel of the points seen, and
// jumps to the last point whose own slope fits. In x and z, (0, 0), (1, 0), (2, 1), (3, 1) narrows
// the window to 0.25 to 0.5; the last slope, 0.33, fits, so only the two ends remain.
MovementHelper::Points MovementHelper::PruneCollinearPathPointsPlanar(const Points& points) const {
  const size_t n = points.size();
  if (n <= 2) return points;
  Points result{points[0]};
  size_t anchor = 0;
  float upper = kWindowOpen;
  float lower = -kWindowOpen;
  // Zero is neither axis, so the first point after an anchor never turns the window over.
  int lastAxis = 0;
  size_t candidate = 0;
  for (size_t i = 1; i < n; ++i) {
    const csg::Point3& prev = points[i - 1];
    const csg::Point3& cur = points[i];
    if (cur == prev) {
      throw core::Exception(
          "PruneCollinearPathPointsPlanar does not support duplicate points. Call "
          "PruneCollinearPathPoints to pre-process.");
    }
    if (cur.y != prev.y) {
      throw core::Exception(
          "PruneCollinearPathPointsPlanar does not support elevation changes. Call "
          "PruneCollinearPathPoints to pre-process.");
    }
    const csg::Point3& origin = points[anchor];
    const csg::Point3i d = csg::ToInt(cur - origin);
    const int axis = std::abs(d.x) >= std::abs(d.z) ? kAxisX : kAxisZ;
    // A path that stops moving away from the anchor along the major axis has turned, so the
    // segment must end even if the window is still open.
    const bool advancing =
        std::abs(Along(cur - origin, axis)) > std::abs(Along(prev - origin, axis));
    if (advancing) {
      // Crossing to the other major axis in a quadrant where the signs
      // differ turns the window over.
      if (axis != lastAxis && lastAxis != 0 && (d.x ^ d.z) < 0) {
        // With x and z of opposite sign, the slope changes sign with the axis: (3, -2) gives -0.67
        // along x, (3, -4) gives 0.75 along z. A window of -1.1 to -0.7 thus becomes 0.7 to 1.1.
        const float oldUpper = upper;
        upper = -lower;
        lower = -oldUpper;
      }
      lastAxis = axis;
      float u = 0, l = 0, s = 0;
      GetSlopeBounds(d, axis, u, l, s);
      upper = std::min(u, upper);
      lower = std::max(l, lower);
      if (lower <= s && s <= upper) candidate = i;
    }
    if (!(upper >= lower) || !advancing || i == n - 1) {
      // Off whole voxels no slope may have formed yet: keep the current
      // point rather than the anchor again, so the scan always moves on.
      if (candidate == anchor) candidate = i;
      result.push_back(points[candidate]);
      anchor = candidate;
      upper = kWindowOpen;
      lower = -kWindowOpen;
      lastAxis = 0;
      // Points after the candidate are scanned again from the new anchor. Reaching the end with an
      // earlier candidate therefore goes on until the last point itself is pushed.
      i = candidate;
    }
  }
  return result;
}

// Appends to points without clearing them. False means only that both ends share a column; true
// does not promise arrival, since step may have refused. The height of `to` is never consulted.
bool MovementHelper::WalkLineXZ(const csg::Point3i& from, const csg::Point3i& to, Points& points,
                                const StepFunction& step, bool skipFirst,
                                bool stopBeforeEnd) const {
  const int64_t dx = Abs(static_cast<int64_t>(to.x) - from.x);
  const int64_t dz = Abs(static_cast<int64_t>(to.z) - from.z);
  const int sx = from.x < to.x ? 1 : -1;
  const int sz = from.z < to.z ? 1 : -1;
  int64_t e = 2 * (dx - dz);
  csg::Point3i current = from;
  if (!skipFirst) points.push_back(csg::ToFloat(from));
  if (dx == 0 && dz == 0) return false;
  // A plain walk arrives within dx + dz steps; a step function that moves
  // x or z may never arrive, and must not walk for ever.
  for (int64_t steps = 0; steps < dx + dz; ++steps) {
    // Both tests must see the error as it was before this step; when both pass, the step is
    // diagonal. From (0, 0) to (3, 1) the error starts at 4, then 2, then 6, giving (1, 0), (2,
    // 1), (3, 1).
    const int64_t before = e;
    int stepX = 0;
    int stepZ = 0;
    if (before > -dz) {
      e -= 2 * dz;
      stepX = sx;
    }
    if (before < dx) {
      e += 2 * dx;
      stepZ = sz;
    }
    csg::Point3i next(current.x + stepX, current.y, current.z + stepZ);
    // The step is checked before the end test, so the end column must be enterable even when it is
    // left out of the points.
    if (!step(current, stepX, stepZ, next)) break;
    if (stopBeforeEnd && SameColumn(next, to)) break;
    points.push_back(csg::ToFloat(next));
    if (SameColumn(next, to)) break;
    current = next;
  }
  return true;
}

bool MovementHelper::ComputeDirectPath(phys::OctTree& tree, const EntityPtr& entity,
                                       bool reversible, const csg::Point3& from,
                                       const csg::Point3& to, Points& points) const {
  return ComputeDirectPath(
      [&tree](const EntityPtr& mover, bool back, const csg::Point3i& a, const csg::Point3i& b) {
        return tree.IsValidMove(mover, back, a, b);
      },
      entity, reversible, from, to, points);
}

// Each column is entered at the first height the check accepts: level, up one, down one, then down
// two if the walk need not be reversible. On false, points still holds the part that was walked.
bool MovementHelper::ComputeDirectPath(const MoveCheck& isValidMove, const EntityPtr& entity,
                                       bool reversible, const csg::Point3& from,
                                       const csg::Point3& to, Points& points) const {
  points.clear();
  const int offsets = reversible ? kReversibleStepOffsets : 4;
  const auto step = [&](const csg::Point3i& current, int stepX, int stepZ, csg::Point3i& next) {
    for (int i = 0; i < offsets; ++i) {
      const csg::Point3i candidate(current.x + stepX, current.y + kStepOffsets[i],
                                   current.z + stepZ);
      if (isValidMove(entity, reversible, current, candidate)) {
        next = candidate;
        return true;
      }
    }
    return false;
  };
  WalkLineXZ(csg::ToClosestInt(from), csg::ToClosestInt(to), points, step, false, false);
  // Compares all three coordinates with the unrounded target, so reaching its column at another
  // height, or a target off whole voxels, counts as failure.
  return !points.empty() && points.back() == to;
}

// Steps one voxel at a time along the longest axis and moves the other two when their error turns
// positive. From (0, 0, 0) to (4, 2, 1) it visits (1, 0, 0), (2, 1, 0) and (3, 1, 1) between the
// ends. A visitor that returns true stops the walk.
void MovementHelper::ForEachPointOnLine(const csg::Point3i& from, const csg::Point3i& to,
                                        const PointVisitor& visit) const {
  // 64 bits: the differences of far-apart 32-bit points do not fit.
  int64_t d[3], s[3], a[3], p[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = static_cast<int64_t>(to.At(i)) - from.At(i);
    s[i] = d[i] < 0 ? -1 : 1;
    a[i] = Abs(d[i]);
    p[i] = from.At(i);
  }
  // Ties go to x, then y, so lines with equal lengths are traced the same way each time.
  const int drive = a[0] >= a[1] && a[0] >= a[2] ? 0 : a[1] >= a[2] ? 1 : 2;
  const int first = drive == 1 ? 0 : 1;
  const int second = drive == 2 ? 0 : 2;
  const auto current = [&]() {
    return csg::Point3i(static_cast<int>(p[0]), static_cast<int>(p[1]), static_cast<int>(p[2]));
  };
  int64_t e1 = 2 * a[first] - a[drive];
  int64_t e2 = 2 * a[second] - a[drive];
  for (int64_t n = 0; n < a[drive]; ++n) {
    if (visit(current())) return;
    if (e1 > 0) {
      p[first] += s[first];
      e1 -= 2 * a[drive];
    }
    if (e2 > 0) {
      p[second] += s[second];
      e2 -= 2 * a[drive];
    }
    e1 += 2 * a[first];
    e2 += 2 * a[second];
    p[drive] += s[drive];
  }
  // The loop stops one short of the end; this visits it, and is the only visit when both points
  // are the same.
  visit(current());
}

}  // namespace veldrin::simulation
