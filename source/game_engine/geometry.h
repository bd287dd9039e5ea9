#pragma once

namespace veldrin::game_engine {

// A voxel geometry resource of the 3-D engine, drawn by voxel meshes.
class Geometry {
 public:
  virtual ~Geometry() = default;
};

}  // namespace veldrin::game_engine
