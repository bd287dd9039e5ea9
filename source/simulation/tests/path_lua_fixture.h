#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csg/cube.h"
#include "physics/tracker_type.h"
#include "simulation/tests/box_tracker.h"
#include "simulation/tests/simulation_fixture.h"

namespace veldrin::simulation::testing {

// A running game whose server module offers what path following asks of
// the mods: `veldrin.on_game_loop`, whose listeners run once per game loop
// (their errors are kept in `server.errors`), and
// `brindlemoor.physics:blink_enabled()`, which answers
// `brindlemoor.physics.blink`. The mod "walkers" has "walkers/walker.json",
// a tiny mob, and "walkers/plain.json", an entity without components.
class PathLuaTest : public SimulationTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Empty when the chunk ran. Chunks see Point3, Cube3, Region3, `sim`
  // (`_veldrin.sim`), `server` (the server module) and `walker(x, y, z)`,
  // which makes a walker placed under the root at that point.
  std::string Lua(const std::string& chunk);
  // Terrain (or another tracker type) in the simulation's grid.
  BoxTracker& Fill(const csg::Cube3i& box, phys::TrackerType type = phys::TERRAIN);
  void Passes(int count);
  bool PassUntilLua(const std::string& condition, int limit = 200);

  std::unique_ptr<LoopbackClient> client_;
  std::vector<std::unique_ptr<BoxTracker>> trackers_;
  // Settings the game starts with; a test sets them before SetUp.
  std::vector<std::string> settings_;

 private:
  // The path code's lines the tests read, and the levels to restore.
  std::vector<std::pair<uint32_t*, uint32_t>> levels_;
};

}  // namespace veldrin::simulation::testing
