#pragma once

#include <cstdint>

#include "game_engine/geometry.h"
#include "game_engine/render_node.h"

namespace veldrin::csg {
struct CsgVoxelVertex;
}  // namespace veldrin::csg

namespace veldrin::game_engine {

struct GeometryInfo;

// An engine voxel geometry named "geo" + a process-wide count from 1,
// released with the object.
class KilnGeometry : public Geometry {
 public:
  // An empty first level or no level at all gives no resource (handle 0).
  KilnGeometry(const csg::CsgVoxelVertex* vertices, const uint32_t* indices,
               const GeometryInfo& info);
  ~KilnGeometry() override;

  K3DRes GetResource() const { return _geometry; }

 private:
  K3DRes _geometry = 0;
};

}  // namespace veldrin::game_engine
