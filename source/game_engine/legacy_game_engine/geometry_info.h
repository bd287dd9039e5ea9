#pragma once

#include <cstdint>
#include <memory>

namespace veldrin::game_engine {

class Geometry;

// One engine voxel geometry and its levels of detail: level i draws the
// vertices from vertexOffsets[i] up to vertexOffsets[i + 1], and the same
// for indices, so three offsets hold at most two levels.
struct GeometryInfo {
  uint32_t vertexOffsets[3] = {};
  uint32_t indexOffsets[3] = {};
  int32_t lodCount = 0;
  bool noInstancing = false;  // for the voxel mesh node
  std::shared_ptr<Geometry> geometry;
};

}  // namespace veldrin::game_engine
