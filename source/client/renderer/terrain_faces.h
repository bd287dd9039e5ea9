#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <absl/hash/hash.h>

#include "csg/point.h"
#include "csg/region.h"
#include "csg/region_tools.h"

namespace veldrin::client {

// Face directions, numbered as the region tools number their planes; the
// opposite of d is d ^ 1.
enum TerrainDirection : int { BOTTOM = 0, TOP, LEFT, RIGHT, FRONT, BACK };
constexpr int kTerrainDirections = csg::RegionTools3::NUM_PLANES;

// 32 x 5 x 32 voxels, the terrain component's tiles.
const csg::Point3i& GetTerrainTileSize();
// 256 x 500 x 256: 8 x 100 x 8 tile positions.
const csg::Point3i& GetTerrainLayerSize();

// "BOTTOM" ... "BACK"; asserts the direction.
const char* GetDirectionName(int direction);
inline int GetOppositeDirection(int direction) { return direction ^ 1; }
// Plus or minus the tile size along the direction's normal.
const csg::Point3i& GetNeighborOffset(int direction);
// The axis the direction's normal runs along: 1 y, 0 x, 2 z.
int GetNormalAxis(int direction);

// floor(p / size) * size per axis.
csg::Point3i GetLayerLocation(const csg::Point3i& point);

// The point hash of the engine, mixed: absl does not mix a user hash and
// the plain one clusters grid points.
struct Point3iMixHash {
  size_t operator()(const csg::Point3i& p) const {
    return absl::Hash<size_t>{}(csg::Point3i::Hash{}(p));
  }
};

// Visible faces of one direction: (depth, plane region) pairs, at most one
// per depth, in arrival order. Region tags carry the voxel tags.
using FaceList = std::vector<std::pair<int, csg::Region2i>>;

// Appends the region's boxes to the pair of that depth (no overlap check),
// or a new pair.
void AddFaces(FaceList& list, int depth, const csg::Region2i& region);

}  // namespace veldrin::client
