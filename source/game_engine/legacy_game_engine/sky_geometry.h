#pragma once

#include <cstdint>
#include <vector>

namespace veldrin::game_engine {

// Vertex streams of a model built on the CPU: three floats a position, two
// a texture coordinate.
struct SkyGeometry {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  std::vector<float> texCoords0;
  std::vector<float> texCoords1;  // empty when the model has one set

  int VertexCount() const { return static_cast<int>(positions.size() / 3); }
};

// An octahedron subdivided four times (2046 vertices, 2048 triangles); v
// runs from 0 at the top to 1 at the bottom.
SkyGeometry BuildSkySphere();

// 2000 star quads on the unit sphere, drawn from a twister with this seed
// (the game uses 123, so every run shows the same sky).
SkyGeometry BuildStarfield(unsigned int seed);

}  // namespace veldrin::game_engine
