#pragma once

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "simulation/jobs/path.h"
#include "simulation/tests/grid_world.h"

namespace veldrin::simulation::testing {

// A grid world whose store has the server's path-finder tracers: the
// buffered one of category 1, flushed before each job-list turn as the
// loop does, and the synchronous one of category 4.
class PathFinderTest : public GridWorldTest {
 protected:
  PathFinderTest() {
    store_.AddTracer(pathfinderTracer_, 1);
    store_.AddTracer(std::make_shared<dm::TracerSync>("sim objects"), 4);
  }

  // False when the job list never settles.
  bool RunLoop(int maxTurns = 20000) {
    for (int i = 0; i < maxTurns; ++i) {
      pathfinderTracer_->Flush();
      jobs_.RunOnce(i, false);
      if (jobs_.IsIdle()) return true;
    }
    return false;
  }

  // Consecutive points are neighbouring cells (a level change one cell
  // sideways at most), none repeated, each one standable.
  void ExpectWalkable(const Path& path) {
    const Path::Points& points = path.GetPoints();
    for (size_t i = 0; i < points.size(); ++i) {
      const csg::Point3i p = csg::ToClosestInt(points[i]);
      EXPECT_TRUE(grid_.GetQueries().IsStandable(p)) << "point " << i << " " << p;
      if (i == 0) continue;
      const csg::Point3i q = csg::ToClosestInt(points[i - 1]);
      const int dx = std::abs(p.x - q.x), dy = std::abs(p.y - q.y), dz = std::abs(p.z - q.z);
      EXPECT_TRUE(dx <= 1 && dy <= 1 && dz <= 1 && dx + dy + dz > 0)
          << "step " << i << " from " << q << " to " << p;
    }
  }

  static csg::Region3 Cell(int x, int y, int z) {
    return csg::Region3(csg::Cube3(csg::Point3(x, y, z), csg::Point3(x + 1, y + 1, z + 1)));
  }

  std::shared_ptr<dm::TracerBuffered> pathfinderTracer_ =
      std::make_shared<dm::TracerBuffered>("sim pathfinder", store_);
};

}  // namespace veldrin::simulation::testing
