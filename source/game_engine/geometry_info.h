#pragma once

#include <cstdint>
#include <memory>

namespace veldrin::game_engine {

class Geometry;

// One engine voxel geometry with its levels of detail: level i uses the
// vertices from vertexOffsets[i] up to vertexOffsets[i + 1], and the same
// for indices, so three offsets hold at most two levels.
struct GeometryInfo {
  uint32_t vertexOffsets[3] = {0, 0, 0};
  uint32_t indexOffsets[3] = {0, 0, 0};
  int32_t lodCount = 0;
  // Drawn on its own, never instanced.
  bool noInstancing = false;
  std::shared_ptr<Geometry> geometry;
};

}  // namespace veldrin::game_engine
