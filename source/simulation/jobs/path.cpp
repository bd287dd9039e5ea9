/*
 * Numbers paths, measures them, and makes new ones by joining or cutting. The constructor copies
 * the points it is given, and CombinePaths and CreatePathSubset both end in it, so their results
 * carry a fresh id and leave the source paths untouched. The id counter is the only shared state
 * here and has no lock.
 */
#include "simulation/jobs/path.h"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include "core/assert.h"
#include "core/log.h"
#include "om/entity.h"
#include "simulation/jobs/movement_helpers.h"

namespace veldrin::simulation {
namespace {

// Server thread only, like every path.
int nextPathId = 1;

double Distance(const csg::Point3& a, const csg::Point3& b) {
  const csg::Point3 d = b - a;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

}  // namespace

Path::Path(const Points& points, const EntityRef& source, const EntityRef& destination,
           const csg::Point3& pointOfInterest)
    : id_(nextPathId++),
      points_(points),
      pointOfInterest_(pointOfInterest),
      source_(source),
      destination_(destination) {
  // GetStartPoint and GetFinishPoint read the ends of the list without a check, so an empty list
  // must be stopped here.
  ASSERT(!points_.empty());
}

double Path::GetDistance() const {
  if (points_.size() < 2) return 0.0;
  return Distance(points_.front(), points_.back());
}

// For (0,0,0), (3,0,0), (3,0,4) this adds 3 and 4 to give 7, while GetDistance gives 5.
double Path::GetPathLength() const {
  double length = 0.0;
  for (size_t i = 1; i < points_.size(); ++i) length += Distance(points_[i - 1], points_[i]);
  return length;
}

Path::Points Path::GetPrunedPoints() const {
  return MovementHelper(0).PruneCollinearPathPoints(points_);
}

std::ostream& operator<<(std::ostream& out, const Path& path) {
  out << "[id:" << path.GetId();
  if (const auto source = path.GetSource().lock()) out << " " << *source << " -> ";
  if (const auto destination = path.GetDestination().lock()) out << *destination << " -> ";
  return out << "endpoint: " << path.GetFinishPoint()
             << " dpoi:" << path.GetDestinationPointOfInterest() << "]";
}

PathPtr CombinePaths(const std::vector<PathPtr>& paths) {
  Path::Points result;
  const Path* first = nullptr;
  const Path* last = nullptr;
  for (const PathPtr& path : paths) {
    if (!path) {
      LOG(simulation.pathfinder.astar, 0) << "error: received null path in combine_paths";
      continue;
    }
    if (!first) first = path.get();
    last = path.get();
    const Path::Points& points = path->GetPoints();
    size_t begin = 0;
    // With the same point on both sides of a seam, copying starts at index 1. A path that is only
    // that point adds nothing, but still supplies the destination of the result.
    if (!result.empty() && !points.empty() && result.back() == points.front()) begin = 1;
    if (begin >= points.size()) continue;
    if (!result.empty()) {
      const double gap = Distance(result.back(), points[begin]);
      // One cell along all three axes at once measures about 1.73 and stays quiet. A wider gap is
      // only logged; the paths are joined all the same.
      if (gap >= 2.0) {
        LOG(simulation.pathfinder.astar, 1)
            << "Combined paths are not adjacent. Distance between paths = " << gap
            << ". This is an unusual or impossible move.";
      }
    }
    result.insert(result.end(), points.begin() + static_cast<std::ptrdiff_t>(begin), points.end());
  }
  if (!first || result.empty()) return nullptr;
  return std::make_shared<Path>(result, first->GetSource(), last->GetDestination(),
                                last->GetDestinationPointOfInterest());
}

PathPtr CreatePathSubset(const PathPtr& path, int first, int last) {
  if (!path) throw std::invalid_argument("no path to take a subset of");
  const int count = static_cast<int>(path->GetPoints().size());
  if (first < 0 || first > last || last >= count)
    throw std::out_of_range("path subset out of range");
  const auto begin = path->GetPoints().begin();
  // The end iterator is exclusive, hence the extra one: first 1 and last 3 copy three points.
  const Path::Points points(begin + first, begin + last + 1);
  // The subset keeps the destination and point of interest of the whole path, even when it stops
  // short of them.
  return std::make_shared<Path>(points, path->GetSource(), path->GetDestination(),
                                path->GetDestinationPointOfInterest());
}

}  // namespace veldrin::simulation
