#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "csg/point.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::simulation {

// A walking path as a search found it: real points in travel order, from
// the mover's start to the reached adjacent point. Never changed once made;
// it names its entities weakly, so it outlives them. Held by shared pointer.
class Path {
 public:
  using Points = std::vector<csg::Point3>;
  using EntityRef = std::weak_ptr<om::Entity>;

  // `points` must not be empty.
  Path(const Points& points, const EntityRef& source, const EntityRef& destination,
       const csg::Point3& pointOfInterest);

  int GetId() const { return id_; }
  bool IsEmpty() const { return points_.empty(); }
  // Straight from the first point to the last.
  double GetDistance() const;
  // Along every segment.
  double GetPathLength() const;
  const Points& GetPoints() const { return points_; }
  Points GetPrunedPoints() const;
  EntityRef GetSource() const { return source_; }
  EntityRef GetDestination() const { return destination_; }
  const csg::Point3& GetStartPoint() const { return points_.front(); }
  const csg::Point3& GetFinishPoint() const { return points_.back(); }
  const csg::Point3& GetDestinationPointOfInterest() const { return pointOfInterest_; }

 private:
  int id_;
  Points points_;
  csg::Point3 pointOfInterest_;
  EntityRef source_;
  EntityRef destination_;
};

using PathPtr = std::shared_ptr<Path>;

std::ostream& operator<<(std::ostream& out, const Path& path);

// Joins the paths in order; a point repeated at a seam is kept once. Null
// entries are logged and skipped; null for a list with no path at all.
PathPtr CombinePaths(const std::vector<PathPtr>& paths);
// Points first..last inclusive, 0-based. Throws std::out_of_range unless
// 0 <= first <= last < point count, and std::invalid_argument for no path:
// both come from scripts.
PathPtr CreatePathSubset(const PathPtr& path, int first, int last);

}  // namespace veldrin::simulation
