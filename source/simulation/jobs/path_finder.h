#pragma once

#include <string>

#include "csg/point.h"
#include "simulation/jobs/tasklet.h"

namespace veldrin::json {
class Node;
}

namespace veldrin::simulation {

// A scheduled path search. Beside the tasklet's work it can say how close
// it is to a solution and whether it holds a node at a place, which the
// path-finder debugging of the server asks.
class PathFinder : public Tasklet {
 public:
  PathFinder(TaskScheduler& scheduler, const std::string& name) : Tasklet(scheduler, name) {}

  // FLT_MAX when there is no estimate.
  virtual float EstimateCostToSolution() = 0;
  // Whether the search holds a node for the walkable area at the point.
  virtual bool HasNodeAt(const csg::Point3i& point) = 0;
  // Fills an object node.
  virtual void GetDebugInfo(json::Node& info) = 0;
};

}  // namespace veldrin::simulation
