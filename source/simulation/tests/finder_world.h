#pragma once

#include <memory>

#include "csg/point.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "protocols/veldrin.pb.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/tests/grid_world.h"

namespace veldrin::simulation::testing {

// A 96 x 96 floor in a grid world whose store has the server's tracers for
// the grid (0), the path finders (1, buffered, flushed before each job-list
// turn as the loop does) and synchronous objects (4); the services know
// the store and the root.
class FinderWorldTest : public GridWorldTest {
 protected:
  FinderWorldTest() {
    store_.AddTracer(std::make_shared<dm::TracerSync>("sync"), 0);
    store_.AddTracer(pathfinderTracer_, 1);
    store_.AddTracer(std::make_shared<dm::TracerSync>("sim objects"), 4);
    services_.root = root_;
    services_.store = &store_;
    Fill(phys::TERRAIN, Box(0, 0, 0, 96, 1, 96));
  }

  // An entity standing at `at` with a tracker in the grid.
  std::shared_ptr<om::Entity> Item(const csg::Point3& at) {
    const auto entity = Place(at);
    const auto mob = entity->GetComponent<om::Mob>();
    mob->SetMobCollisionType(om::Mob::TINY);
    grid_.GetTrackers().TrackComponent(mob);
    return entity;
  }
  // Starts `slave` toward the far corner and runs one small step, so that it
  // holds open and closed nodes; returns the quads it draws of them.
  static int SearchPartWay(AStarPathFinder& slave) {
    slave.AddDestination(csg::Region3(csg::Cube3(csg::Point3(94, 1, 94), csg::Point3(95, 2, 95))));
    slave.Start();
    slave.Work(0, true);
    protocol::shapelist shapes;
    slave.EncodeDebugShapes(&shapes);
    EXPECT_GT(slave.GetOpenCount(), 0u);
    EXPECT_GT(slave.GetClosedCount(), 0u);
    return shapes.quad_size();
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

  std::shared_ptr<dm::TracerBuffered> pathfinderTracer_ =
      std::make_shared<dm::TracerBuffered>("sim pathfinder", store_);
};

}  // namespace veldrin::simulation::testing
