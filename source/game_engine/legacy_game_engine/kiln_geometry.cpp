/*
 * Hands vertex and index lists to the engine as one voxel geometry resource and removes that
 * resource with the object.
 */
#include "game_engine/legacy_game_engine/kiln_geometry.h"

#include <string>

#include "core/log.h"
#include "game_engine/legacy_game_engine/geometry_info.h"
#include "kiln3d/engine_utils.h"
#include "kiln3d/k3d_api.h"

namespace veldrin::game_engine {
namespace {

// Raised by each constructor so that geometries get different names. The count is not atomic, so
// constructors must not run at the same time.
uint32_t _geometryCount = 1;

}  // namespace

KilnGeometry::KilnGeometry(const csg::CsgVoxelVertex* vertices, const uint32_t* indices,
                           const GeometryInfo& info) {
  const std::string name = "geo" + std::to_string(_geometryCount++);
  // Three offsets a list: at most two levels, whatever the count says.
  _geometry = Kiln3DUtils::createVoxelGeometryResource(name.c_str(), vertices, info.vertexOffsets,
                                                       indices, info.indexOffsets,
                                                       info.lodCount > 2 ? 2 : info.lodCount);
}

KilnGeometry::~KilnGeometry() {
  // Handle 0 means nothing was made, so nothing is removed.
  if (_geometry == 0) return;
  LOG(game_engine, 5) << "destroying geometry " << _geometry;
  k3dRemoveResource(_geometry);
  _geometry = 0;
}

}  // namespace veldrin::game_engine
