/*
 * Turns a chain of search nodes, linked from the destination back to the start, into grid points
 * in travel order. ExtractPath asks FindConstraint how far a straight line can run from the last
 * point through the borders between rectangles, and EmitCrossings then adds the cells where that
 * line changes rectangle. The working list grows destination first and is read backwards at the
 * end, when the gaps are filled with single steps. The border functions work on world bounds whose
 * max is exclusive, and they must agree on which cells form a border.
 */
#include "simulation/jobs/path_extraction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>

#include "core/assert.h"
#include "core/log.h"
#include "csg/cone2d.h"
#include "csg/util.h"
#include "physics/subspace.h"
#include "simulation/jobs/movement_helpers.h"
#include "simulation/jobs/path_node.h"

#define PATH_LOG LOG(simulation.pathfinder.path, 7)

namespace veldrin::simulation {
namespace {

using Run = std::vector<const PathNode*>;

int Level(const PathNode& node) { return node.subspace->GetWorldBounds().min.y; }

// Holds references only, so build it inside the log statement that prints it and do not keep it.
struct PrintedCone {
  const csg::Cone2& cone;
  const csg::Point3i& apex;
};

std::ostream& operator<<(std::ostream& out, const PrintedCone& c) {
  out << "(";
  if (c.cone.IsFull()) {
    out << "open";
  } else if (c.cone.IsEmpty()) {
    out << "empty";
  } else {
    out << csg::Point2(c.apex.x, c.apex.z) << " - [" << c.cone.GetLeft() << ", "
        << c.cone.GetRight() << "]";
  }
  return out << ")";
}

struct PrintedBox {
  const csg::Cube3i& box;
};

std::ostream& operator<<(std::ostream& out, const PrintedBox& b) {
  return out << "(" << b.box.min << " - " << b.box.max << ")";
}

// The working list, built from the destination back to the start.
class Points {
 public:
  // Neighbours in the list always differ, because a corner, a crossing and a step across can all
  // name the same cell. So two neighbours on one level differ in x or z, which the final walk
  // relies on.
  void Append(const csg::Point3i& p) {
    if (!points_.empty() && points_.back() == p) return;
    PATH_LOG << " adding " << p;
    points_.push_back(p);
  }
  const csg::Point3i& Last() const { return points_.back(); }
  const std::vector<csg::Point3i>& Get() const { return points_; }

 private:
  std::vector<csg::Point3i> points_;
};

// The cell of `portal` where the segment from `a` towards `t` crosses it.
csg::Point3i GetCrossing(const csg::Cube3i& portal, const csg::Point3i& a, const csg::Point3i& t) {
  // A line along one axis needs no search: the portal cell closest to its start is taken.
  if (t.x == a.x || t.z == a.z) return portal.GetClosestPoint(a);
  const float nx = static_cast<float>(t.z - a.z);
  const float nz = static_cast<float>(t.x - a.x);
  // With this term, nx * i - nz * j + c is zero for cells on the line and grows with the distance
  // from it. It is not divided by the segment's length, which is the same for each cell compared.
  // From (0, 0) to (4, 2), at x 2, the cell z 0 scores 4 and z 1 scores 0, so z 1 wins.
  const float c = static_cast<float>(a.z) * static_cast<float>(t.x) -
                  static_cast<float>(a.x) * static_cast<float>(t.z);
  csg::Point3i best(portal.min.x, portal.min.y, portal.min.z);
  float bestDistance = -1.0f;
  for (int i = portal.min.x; i < portal.max.x; ++i) {
    for (int j = portal.min.z; j < portal.max.z; ++j) {
      const float d = std::fabs(nx * static_cast<float>(i) - nz * static_cast<float>(j) + c);
      // A negative best means no cell has been scored yet. The strict comparison keeps the first
      // of equal cells, the one with the smaller x and then the smaller z.
      if (bestDistance < 0.0f || d < bestDistance) {
        bestDistance = d;
        best = csg::Point3i(i, portal.min.y, j);
      }
    }
  }
  return best;
}

// Needs at least one point in the list. Each segment starts at the last point added, so the line
// is aimed at the target anew after every border. Two cells are added per border, one on either
// side, less any repeats.
void EmitCrossings(const Run& run, const csg::Point3i& target, Points& points) {
  for (size_t k = 0; k + 1 < run.size(); ++k) {
    const phys::Subspace& a = *run[k]->subspace;
    const phys::Subspace& b = *run[k + 1]->subspace;
    const csg::Point3i crossing = GetCrossing(GetEdge(a, b), points.Last(), target);
    points.Append(crossing);
    points.Append(StepAcross(a, b, crossing));
  }
}

// Three outcomes share this type. A full cone with no next node means the run reached the start; a
// full cone with a next node means the level changes there; any other cone means the line must
// bend at one of its sides, and only then does left count.
struct Constraint {
  const PathNode* next = nullptr;
  csg::Cone2 cone;  // full when nothing constrains the run
  bool left = false;
};

bool IsConePoint(const csg::Point2& p, const csg::Point2& a, const csg::Point2& b) {
  return p == a || p == b;
}

// Collects in run the nodes, from n towards the start, that one straight line from p may pass. A
// cone with its apex at p is narrowed by each border until it is empty, the level changes or the
// start is reached.
Constraint FindConstraint(const csg::Point3i& p, const PathNode* n, Run& run) {
  PATH_LOG << "Finding constraint from " << p;
  Constraint result;
  if (!n->prev) {
    run.push_back(n);
    return result;
  }
  // A node in the same rectangle as its predecessor occurs only next to the start, so the rest is
  // a straight line over open floor.
  if (n->prev->subspace == n->subspace) {
    ASSERT(n->prev->prev == nullptr);
    run.push_back(n);
    run.push_back(n->prev);
    return result;
  }
  csg::Cone2 cone;
  csg::Cone2 constraint;
  csg::Cube3i blocking;
  const PathNode* leftNode = nullptr;
  const PathNode* rightNode = nullptr;
  const csg::Point2 apex(p.x, p.z);
  do {
    run.push_back(n);
    const csg::Cube3i portal = GetEdge(*n->subspace, *n->prev->subspace);
    PATH_LOG << "Consider exit region: " << PrintedBox{portal};
    // The outermost cells, both inclusive: a portal over x 3 to 4 and z 0 to 4 gives (3, 0) and
    // (3, 3).
    const csg::Point2 left(portal.min.x, portal.min.z);
    const csg::Point2 right(portal.max.x - 1, portal.max.z - 1);
    const csg::Cone2 next(apex, left, right, false);
    PATH_LOG << "Intersecting new cone " << PrintedCone{next, p};
    const csg::Cone2 narrowed = cone.Intersect(next);
    PATH_LOG << "  Result: " << PrintedCone{narrowed, p};
    if (narrowed.IsEmpty()) {
      PATH_LOG << "Constraint found!";
      // Keep the cone from before this portal. The narrowed one is empty and has no sides left to
      // bend at.
      constraint = cone;
      blocking = portal;
    } else {
      // Remember which node's portal supplies each side of the cone. If the line has to bend at
      // that side, the run is cut back to this node.
      if (IsConePoint(narrowed.GetLeft(), left, right)) leftNode = n;
      if (IsConePoint(narrowed.GetRight(), left, right)) rightNode = n;
    }
    cone = narrowed;
    n = n->prev;
  } while (Level(*n) == Level(*run.back()) && !cone.IsEmpty() && n->prev);

  if (!cone.IsEmpty()) {
    // From here on n is one past the last node of the run. On another level it is left out of the
    // run and handed back as the next node.
    if (Level(*n) != Level(*run.back())) {
      result.next = n;
      return result;
    }
    ASSERT(n->prev == nullptr);
    if (cone.Classify(n->point) == csg::Cone2::kNotExcluded) {
      run.push_back(n);
      return result;
    }
    // The portals let the line through, but the start point lies outside the cone, so it blocks
    // like a portal of its own.
    constraint = cone;
    blocking = csg::Cube3i(n->point);
  }
  PATH_LOG << "constrained cone found.";
  result.next = n;
  result.cone = constraint;
  // The line bends towards whatever blocked it: beyond the left side means the left side's point
  // becomes the corner.
  result.left = constraint.Classify(blocking) == csg::Cone2::kBeyondLeft;
  const PathNode* corner = result.left ? leftNode : rightNode;
  if (corner) {
    const auto at = std::find(run.begin(), run.end(), corner);
    // Nodes past the corner were judged from the old apex. Dropping them lets the next round judge
    // them again from the corner.
    if (at != run.end()) run.erase(at + 1, run.end());
  }
  return result;
}

}  // namespace

namespace {

csg::Cube3i GetEdgeOfBounds(const csg::Cube3i& ab, const csg::Cube3i& bb, bool* vertical) {
  const int xStart = std::max(ab.min.x, bb.min.x);
  const int xEnd = std::min(ab.max.x, bb.max.x);
  const int zStart = std::max(ab.min.z, bb.min.z);
  const int zEnd = std::min(ab.max.z, bb.max.z);
  // Boxes that meet only at a corner have no border to cross.
  ASSERT(!(xStart == xEnd && zStart == zEnd));
  if (vertical) *vertical = false;
  const int y = ab.min.y;
  // Overlap on both axes is legal only for boxes on different levels, and the whole overlap is
  // then the border.
  if (xStart < xEnd && zStart < zEnd) {
    ASSERT(ab.min.y != bb.min.y);
    if (vertical) *vertical = true;
    return csg::Cube3i(csg::Point3i(xStart, y, zStart), csg::Point3i(xEnd, y + 1, zEnd));
  }
  // Side by side along x, the border is the one column of a that touches b. With a over x 0 to 4
  // and b over x 4 to 8 it is x 3, limited to the z range they share.
  if (xStart == xEnd) {
    int x0 = ab.max.x - 1;
    if (bb.max.x == ab.min.x) {
      x0 = ab.min.x;
    } else {
      ASSERT(bb.min.x == ab.max.x);
    }
    return csg::Cube3i(csg::Point3i(x0, y, zStart), csg::Point3i(x0 + 1, y + 1, zEnd));
  }
  int z0 = ab.max.z - 1;
  if (bb.max.z == ab.min.z) {
    z0 = ab.min.z;
  } else {
    ASSERT(bb.min.z == ab.max.z);
  }
  return csg::Cube3i(csg::Point3i(xStart, y, z0), csg::Point3i(xEnd, y + 1, z0 + 1));
}

// Expects q to be a cell that GetEdgeOfBounds gave for the same two boxes. Stacked boxes change
// only the level; otherwise q moves one cell towards b and takes b's level, so x 3 becomes x 4 in
// the case above.
csg::Point3i StepAcrossBounds(const csg::Cube3i& ab, const csg::Cube3i& bb, const csg::Point3i& q) {
  const int by = bb.min.y;
  const bool overlapX = std::max(ab.min.x, bb.min.x) < std::min(ab.max.x, bb.max.x);
  const bool overlapZ = std::max(ab.min.z, bb.min.z) < std::min(ab.max.z, bb.max.z);
  if (overlapX && overlapZ) return csg::Point3i(q.x, by, q.z);
  if (bb.max.x == ab.min.x) return csg::Point3i(q.x - 1, by, q.z);
  if (bb.min.x == ab.max.x) return csg::Point3i(q.x + 1, by, q.z);
  if (bb.max.z == ab.min.z) return csg::Point3i(q.x, by, q.z - 1);
  if (bb.min.z == ab.max.z) return csg::Point3i(q.x, by, q.z + 1);
  ASSERT(false);
  return csg::Point3i(0, 0, 0);
}

// Offsets up to this far square and add exactly in float.
constexpr int kExactOffset = 2048;

// Widened to 64 bits so that coordinates far apart cannot overflow the subtraction. The limit
// squared is 4194304, and three such squares add up to 12582912, below the 16777216 up to which a
// float holds every whole number.
bool IsNear(int a, int b) { return std::abs(static_cast<int64_t>(a) - b) <= kExactOffset; }

// The first cell of the portal, x before z, of least squared distance
// from `from` in float.
csg::Point3i NearestPortalCell(const csg::Cube3i& portal, const csg::Point3i& from) {
  const int y = portal.min.y;
  if (portal.min.x < portal.max.x && portal.min.z < portal.max.z && IsNear(portal.min.x, from.x) &&
      IsNear(portal.max.x, from.x) && IsNear(portal.min.z, from.z) &&
      IsNear(portal.max.z, from.z) && IsNear(y, from.y)) {
    // Exact distances are a sum of one square per axis, each least at the
    // clamped coordinate alone: that cell is the only nearest.
    return csg::Point3i(std::clamp(from.x, portal.min.x, portal.max.x - 1), y,
                        std::clamp(from.z, portal.min.z, portal.max.z - 1));
  }
  // Further away, rounding can make different cells compare equal, so the scan order decides and a
  // clamp could pick another cell.
  csg::Point3i best(portal.min.x, y, portal.min.z);
  float bestDistance = -1.0f;
  for (int i = portal.min.x; i < portal.max.x; ++i) {
    for (int j = portal.min.z; j < portal.max.z; ++j) {
      const float dx = static_cast<float>(i - from.x);
      const float dy = static_cast<float>(y - from.y);
      const float dz = static_cast<float>(j - from.z);
      const float d = dx * dx + dy * dy + dz * dz;
      if (bestDistance < 0.0f || d < bestDistance) {
        bestDistance = d;
        best = csg::Point3i(i, y, j);
      }
    }
  }
  return best;
}

}  // namespace

csg::Cube3i GetEdge(const phys::Subspace& a, const phys::Subspace& b, bool* vertical) {
  return GetEdgeOfBounds(a.GetWorldBounds(), b.GetWorldBounds(), vertical);
}

csg::Point3i StepAcross(const phys::Subspace& a, const phys::Subspace& b, const csg::Point3i& q) {
  return StepAcrossBounds(a.GetWorldBounds(), b.GetWorldBounds(), q);
}

csg::Point3i GetEntryPoint(const phys::Subspace& a, const phys::Subspace& b,
                           const csg::Point3i& from) {
  return GetEntryPoint(a.GetWorldBounds(), b.GetWorldBounds(), from);
}

csg::Point3i GetEntryPoint(const csg::Cube3i& a, const csg::Cube3i& b, const csg::Point3i& from) {
  // The search's usual cases in one go: the edge of two boxes that touch
  // as they should, near enough for the nearest cell to be a clamp, then
  // the step across it. Anything else takes the long way and its checks.
  const int xStart = std::max(a.min.x, b.min.x);
  const int xEnd = std::min(a.max.x, b.max.x);
  const int zStart = std::max(a.min.z, b.min.z);
  const int zEnd = std::min(a.max.z, b.max.z);
  const int y = a.min.y;
  // The limit must hold against a's level, since the distance is measured to the border cells in a
  // and not to the cell entered in b.
  if (IsNear(y, from.y)) {
    const auto nearSpan = [](int lo, int hi, int p) {
      return lo < hi && IsNear(lo, p) && IsNear(hi, p);
    };
    if (xStart < xEnd && zStart < zEnd) {
      if (a.min.y != b.min.y && nearSpan(xStart, xEnd, from.x) && nearSpan(zStart, zEnd, from.z))
        return csg::Point3i(std::clamp(from.x, xStart, xEnd - 1), b.min.y,
                            std::clamp(from.z, zStart, zEnd - 1));
    } else if (xStart == xEnd) {
      const int x0 = b.max.x == a.min.x ? a.min.x : a.max.x - 1;
      const int step = b.max.x == a.min.x ? -1 : 1;
      // Boxes that touch only at a corner have an empty z span and fail this test, so they reach
      // the assertion in GetEdgeOfBounds.
      if ((step < 0 || b.min.x == a.max.x) && nearSpan(x0, x0 + 1, from.x) &&
          nearSpan(zStart, zEnd, from.z))
        return csg::Point3i(x0 + step, b.min.y, std::clamp(from.z, zStart, zEnd - 1));
    } else {
      const int z0 = b.max.z == a.min.z ? a.min.z : a.max.z - 1;
      const int step = b.max.z == a.min.z ? -1 : 1;
      if ((step < 0 || b.min.z == a.max.z) && b.max.x != a.min.x && b.min.x != a.max.x &&
          nearSpan(xStart, xEnd, from.x) && nearSpan(z0, z0 + 1, from.z))
        return csg::Point3i(std::clamp(from.x, xStart, xEnd - 1), b.min.y, z0 + step);
    }
  }
  return StepAcrossBounds(a, b, NearestPortalCell(GetEdgeOfBounds(a, b, nullptr), from));
}

std::vector<csg::Point3> ExtractPath(const PathNode& finalStep, bool sanityCheck) {
  PATH_LOG << "Extracting path.";
  Points points;
  points.Append(finalStep.point);
  // p is the apex of the next cone and n the node whose rectangle it lies in; both move towards
  // the start each round.
  csg::Point3i p = finalStep.point;
  const PathNode* n = &finalStep;
  Run run;
  while (n) {
    run.clear();
    const Constraint c = FindConstraint(p, n, run);
    if (c.cone.IsFull() || !c.next) {
      if (c.next) {
        PATH_LOG << "Unconstrained vertical node";
        const phys::Subspace& last = *run.back()->subspace;
        // Chosen before the crossings are added, because it is the target they are aimed at and
        // they move the last point.
        const csg::Point3i q = GetEdge(last, *c.next->subspace).GetClosestPoint(points.Last());
        EmitCrossings(run, q, points);
        points.Append(q);
        points.Append(StepAcross(last, *c.next->subspace, q));
      } else {
        if (run.size() >= 2 && run.front()->subspace != run.back()->subspace) {
          PATH_LOG << "Unconstrained final node w/ exit "
                   << PrintedBox{GetEdge(*run[run.size() - 2]->subspace, *run.back()->subspace)};
          EmitCrossings(run, run.back()->point, points);
        }
        PATH_LOG << "Final point";
        points.Append(run.back()->point);
      }
    } else {
      // The cone is flat, so the y of its points holds the world z. The height comes from the run,
      // which lies on one level.
      const csg::Point2 corner = c.left ? c.cone.GetLeft() : c.cone.GetRight();
      const csg::Point3i q(static_cast<int>(corner.x), Level(*run.front()),
                           static_cast<int>(corner.y));
      EmitCrossings(run, q, points);
      points.Append(q);
    }
    const PathNode* from = n;
    const csg::Point3i fromPoint = p;
    p = points.Last();
    // After a bend the search resumes at the corner's own node, with the corner as apex. After a
    // level change it resumes on the new level, and a null next node ends the loop.
    n = c.cone.IsFull() ? c.next : run.back();
    // A corner on the node's own edge: step past it rather than spin.
    if (n == from && p == fromPoint) n = n->prev;
  }

  const std::vector<csg::Point3i>& list = points.Get();
  if (sanityCheck) {
    for (size_t i = 1; i < list.size(); ++i) {
      const csg::Point3i& a = list[i - 1];
      const csg::Point3i& b = list[i];
      if (a.y != b.y && (std::abs(a.x - b.x) > 1 || std::abs(a.z - b.z) > 1)) ASSERT(false);
    }
  }

  std::vector<csg::Point3> out;
  const MovementHelper helper(0);
  const MovementHelper::StepFunction acceptAll = [](const csg::Point3i&, int, int, csg::Point3i&) {
    return true;
  };
  bool skipFirst = false;
  // The list starts at the destination, so reading it from the back gives travel order. It holds
  // at least the final point, so the size minus one cannot wrap.
  for (size_t i = list.size() - 1; i > 0; --i) {
    const csg::Point3i& a = list[i];
    const csg::Point3i& b = list[i - 1];
    if (a.y == b.y) {
      // Each leg leaves out its end, which the following leg adds as its own start.
      skipFirst = !helper.WalkLineXZ(a, b, out, acceptAll, skipFirst, true);
    } else {
      out.push_back(csg::ToFloat(a));
      skipFirst = false;
    }
  }
  const csg::Point3 destination = csg::ToFloat(finalStep.point);
  // No leg adds the destination itself, and a path of a single point has no legs at all.
  if (out.empty() || out.back() != destination) out.push_back(destination);
  return out;
}

}  // namespace veldrin::simulation
