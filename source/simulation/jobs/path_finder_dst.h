#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::om {
class Entity;
}
namespace veldrin::protocol {
class shapelist;
}

namespace veldrin::simulation {

class AStarPathFinder;

// Something an A* search may reach: the standable points from which it
// counts as reached, in world coordinates. Made and held by a destination
// group; the search outlives it.
class PathFinderDst {
 public:
  using ChangedCallback = std::function<void(PathFinderDst& dst, const char* reason)>;

  PathFinderDst(AStarPathFinder& pathFinder, const ChangedCallback& changed);
  virtual ~PathFinderDst() = default;
  PathFinderDst(const PathFinderDst&) = delete;
  PathFinderDst& operator=(const PathFinderDst&) = delete;

  virtual void Start() = 0;
  virtual bool IsValid() const = 0;
  virtual bool IsEmpty() const = 0;
  // 0 for a place that is no entity.
  virtual int32_t GetEntityId() const = 0;
  virtual std::shared_ptr<om::Entity> GetEntity() const = 0;
  virtual void EncodeDebugShapes(protocol::shapelist* shapes, const csg::Color4& color) const = 0;
  virtual const csg::Region3& GetWorldSpaceAdjacentRegion() const = 0;
  virtual const csg::Cube3& GetWorldSpaceAdjacentBounds() const = 0;
  virtual std::string GetDescription(const csg::Point3& from) const = 0;
  virtual bool GetPointOfInterest(const csg::Point3& adjacent, csg::Point3& poi) const = 0;

  // Unique in the process, from 1; scripts name destinations by it.
  uint64_t GetId() const { return id_; }
  void NotifyChanged(const char* reason);

 protected:
  AStarPathFinder& pathFinder_;
  // The region shape both kinds draw when the search logs at 7 or more.
  void EncodeRegion(protocol::shapelist* shapes, const csg::Color4& color) const;

 private:
  uint64_t id_;
  ChangedCallback changedCb_;
};

// "(3 cubes of area 12)", as destination log lines print regions.
std::string DescribeRegion(const csg::Region3& region);
// "(min - max)".
std::string DescribeBounds(const csg::Cube3& bounds);

}  // namespace veldrin::simulation
