#pragma once

#include <cstdint>
#include <vector>

namespace Kiln3D {

// The renderer's unit shapes and shared index data, as the bytes it uploads.
struct Mesh {
  std::vector<float> positions;  // three floats a vertex
  std::vector<uint16_t> indices;
};

// Corners of the cube from 0 to 1, with the cubemitter cube's 36 indices.
Mesh unitCube();
// The octahedron subdivided twice: 126 vertices, 128 faces.
Mesh unitSphere();
// Apex at the origin, base of 12 points on the unit circle at z = -1.
Mesh unitCone();
// Positions (0, 0, 1), (2, 0, 1), (0, 2, 1).
std::vector<float> fullScreenTriangle();
// Fan (0, i+1, i+2) for i = 0 to 30.
std::vector<uint16_t> polygonFanIndices();
// 65,536 quads of six 16-bit indices each (values modulo 65,536).
std::vector<uint16_t> quadIndices();
// 64 particles of 4 vertices (u, v, particle index).
std::vector<float> particleVertices();
// The cubemitter's cube: its corners from -0.5 to 0.5 and 36 indices.
extern const float kCubemitterCorners[8][3];
extern const uint32_t kCubeIndices[36];

}  // namespace Kiln3D
