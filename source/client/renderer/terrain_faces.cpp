/*
 * Gives the geometry of terrain tiles and layers: their sizes, the name, axis and neighbour offset
 * of a face direction, and the layer a point lies in. The direction functions read one table by
 * index, and AddFaces gathers plane regions by depth.
 */
#include "client/renderer/terrain_faces.h"

#include "core/assert.h"

namespace veldrin::client {

namespace {

struct DirectionRow {
  const char* name;
  int axis;
  int sign;
};

// Rows stand in the order of TerrainDirection, opposites side by side, because the direction is
// the index and d ^ 1 its opposite.
constexpr DirectionRow kDirections[kTerrainDirections] = {
    {"BOTTOM", 1, -1}, {"TOP", 1, 1},    {"LEFT", 0, -1},
    {"RIGHT", 0, 1},   {"FRONT", 2, -1}, {"BACK", 2, 1},
};

void CheckDirection(int direction) {
  ASSERT(direction >= 0 && direction < csg::RegionTools3::NUM_PLANES);
}

// Division in C++ truncates toward zero, so -1 / 256 is 0 with a remainder and becomes -1 here;
// that puts point -1 in the layer at -256, not 0.
int FloorDiv(int value, int size) {
  const int q = value / size;
  return (value % size != 0 && (value < 0) != (size < 0)) ? q - 1 : q;
}

}  // namespace

const csg::Point3i& GetTerrainTileSize() {
  static const csg::Point3i kSize(32, 5, 32);
  return kSize;
}

const csg::Point3i& GetTerrainLayerSize() {
  static const csg::Point3i kSize(256, 500, 256);
  return kSize;
}

const char* GetDirectionName(int direction) {
  CheckDirection(direction);
  return kDirections[direction].name;
}

int GetNormalAxis(int direction) {
  CheckDirection(direction);
  return kDirections[direction].axis;
}

const csg::Point3i& GetNeighborOffset(int direction) {
  CheckDirection(direction);
  static const auto kOffsets = [] {
    std::vector<csg::Point3i> offsets;
    for (const DirectionRow& row : kDirections) {
      csg::Point3i offset(0, 0, 0);
      offset[row.axis] = row.sign * GetTerrainTileSize()[row.axis];
      offsets.push_back(offset);
    }
    return offsets;
  }();
  return kOffsets[direction];
}

csg::Point3i GetLayerLocation(const csg::Point3i& point) {
  const csg::Point3i& size = GetTerrainLayerSize();
  csg::Point3i layer;
  for (int axis = 0; axis < 3; ++axis) layer[axis] = FloorDiv(point[axis], size[axis]) * size[axis];
  return layer;
}

void AddFaces(FaceList& list, int depth, const csg::Region2i& region) {
  for (auto& [d, faces] : list) {
    if (d == depth) {
      faces.AddUnique(region);
      return;
    }
  }
  list.emplace_back(depth, region);
}

}  // namespace veldrin::client
