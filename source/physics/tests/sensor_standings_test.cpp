// A sensor's standings asked for an entity they do not hold as found: the
// disagreement is a failed check, not a read past the standings.
#include "physics/sensor_standings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/sensor_tile_watch.h"
#include "physics/tests/tracker_world.h"

namespace veldrin::phys {
namespace {

class SensorStandingsTest : public testing::TrackerWorldTest {};

TEST_F(SensorStandingsTest, AnEntityNotVisibleInAnyWatchFailsTheCheckAndGivesNone) {
  // Listed in the tile, but not visible to sensors: a standing without a
  // visible bit.
  const auto hidden = TrackedMob(R"({"mob_collision_type": "humanoid"})", csg::Point3(3, 0, 3));
  SensorTileWatch watch(grid_->GetTiles().GetGridTile(csg::Point3i(0, 0, 0)));
  const std::vector<SensorTileWatch*> watches{&watch};
  SensorStandings standings;
  SensorStandings::Flips flips;
  standings.Refresh(watches, true, csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(8, 4, 8)),
                    flips);
  ASSERT_TRUE(flips.empty());
  ASSERT_NE(watch.Find(hidden->GetObjectId()), nullptr);

  const struct {
    const char* name;
    int32_t id;
  } kCases[] = {
      {"listed hidden", hidden->GetObjectId()},
      {"never listed", hidden->GetObjectId() + 1000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    veldrin::testing::FailedChecks checks;
    EXPECT_TRUE(standings.GetVisible(c.id, watches).expired());
    ASSERT_EQ(checks.texts.size(), 1u);
    EXPECT_NE(checks.texts[0].find("foundEntityIsVisibleInAWatch"), std::string::npos)
        << checks.texts[0];
  }
}

}  // namespace
}  // namespace veldrin::phys
