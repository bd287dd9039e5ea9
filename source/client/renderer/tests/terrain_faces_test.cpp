// The face directions and the face lists the terrain tiles and layers share.
#include "client/renderer/terrain_faces.h"

#include <gtest/gtest.h>

#include <string>

namespace veldrin::client {
namespace {

using csg::Point3i;

// The offset leads to the neighbouring tile, 32 units away in x and z but 5 in y, and the axis
// counts x, y, z as 0, 1, 2. So BOTTOM goes with (0, -5, 0), TOP and 1.
TEST(TerrainFaces, DirectionsFollowTheRegionToolsNumbering) {
  const struct {
    int direction;
    const char* name;
    Point3i offset;
    int opposite;
    int axis;
  } kRows[] = {
      {BOTTOM, "BOTTOM", Point3i(0, -5, 0), TOP, 1}, {TOP, "TOP", Point3i(0, 5, 0), BOTTOM, 1},
      {LEFT, "LEFT", Point3i(-32, 0, 0), RIGHT, 0},  {RIGHT, "RIGHT", Point3i(32, 0, 0), LEFT, 0},
      {FRONT, "FRONT", Point3i(0, 0, -32), BACK, 2}, {BACK, "BACK", Point3i(0, 0, 32), FRONT, 2},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(std::string(GetDirectionName(row.direction)), row.name);
    EXPECT_EQ(GetNeighborOffset(row.direction), row.offset);
    EXPECT_EQ(GetOppositeDirection(row.direction), row.opposite);
    // The same opposite is asked of the region tools, because directions are used interchangeably
    // with their plane numbers.
    EXPECT_EQ(csg::RegionTools3::GetOppositePlane(row.direction), row.opposite);
    EXPECT_EQ(GetNormalAxis(row.direction), row.axis);
  }
}

// Layers measure 256 by 500 by 256 and their origin is rounded down, not towards zero. Thus -1
// belongs to the layer at -256, -256 starts that same layer, and -257 falls into the one at -512.
TEST(TerrainFaces, LayersStartAtMultiplesOfTheLayerSizeOnBothSidesOfZero) {
  const struct {
    Point3i point;
    Point3i layer;
  } kCases[] = {
      {Point3i(0, 0, 0), Point3i(0, 0, 0)},
      {Point3i(255, 499, 255), Point3i(0, 0, 0)},
      {Point3i(256, 500, 256), Point3i(256, 500, 256)},
      {Point3i(-1, -5, -32), Point3i(-256, -500, -256)},
      {Point3i(-256, -500, -257), Point3i(-256, -500, -512)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.point));
    EXPECT_EQ(GetLayerLocation(c.point), c.layer);
  }
}

// Three additions at two depths leave two pairs, in the order the depths first came. Both squares
// at depth 5 stay separate with their own tags, so (5, 1) still answers 4 from the second square.
TEST(TerrainFaces, FacesOfOneDepthShareTheirPair) {
  FaceList list;
  const csg::Cube2i a(csg::Point2i(0, 0), csg::Point2i(2, 2), 3);
  const csg::Cube2i b(csg::Point2i(4, 0), csg::Point2i(6, 2), 4);
  AddFaces(list, 5, csg::Region2i(a));
  AddFaces(list, 7, csg::Region2i(a));
  AddFaces(list, 5, csg::Region2i(b));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first, 5);
  EXPECT_EQ(list[0].second.GetContents().size(), 2u);
  EXPECT_EQ(list[0].second.GetTag(csg::Point2i(5, 1)), 4);
  EXPECT_EQ(list[1].first, 7);
  EXPECT_EQ(list[1].second.GetArea(), 4);
}

}  // namespace
}  // namespace veldrin::client
