/*
 * Builds fixed vertex and index data in plain vectors, without touching the device; the constant
 * cube tables are the only data shared between functions. Triangles of the cube, sphere and cone
 * are wound counter-clockwise seen from outside, and new code has to keep that order.
 */
#include "kiln3d/primitives.h"

#include <array>
#include <cmath>

namespace Kiln3D {

const float kCubemitterCorners[8][3] = {
    {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},
    {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}};

// Two triangles a face. unitCube lists its corners in the same order as kCubemitterCorners, each
// moved by 0.5, so one index list fits both.
const uint32_t kCubeIndices[36] = {0, 1, 2, 2, 3, 0, 1, 5, 6, 6, 2, 1, 5, 4, 7, 7, 6, 5,
                                   4, 0, 3, 3, 7, 4, 3, 2, 6, 6, 7, 3, 4, 5, 1, 1, 0, 4};

Mesh unitCube() {
  Mesh mesh;
  mesh.positions = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  for (uint32_t index : kCubeIndices) mesh.indices.push_back(static_cast<uint16_t>(index));
  return mesh;
}

Mesh unitSphere() {
  using Point = std::array<float, 3>;
  std::vector<Point> points = {{0, 1, 0},           {0, -1, 0},           {-0.707f, 0, 0.707f},
                               {0.707f, 0, 0.707f}, {0.707f, 0, -0.707f}, {-0.707f, 0, -0.707f}};
  std::vector<std::array<uint16_t, 3>> faces = {{2, 3, 0}, {3, 4, 0}, {4, 5, 0}, {5, 2, 0},
                                                {2, 1, 3}, {3, 1, 4}, {4, 1, 5}, {5, 1, 2}};
  // Adds the midpoint pushed out to length 1: (0, 1, 0) and (-0.707, 0, 0.707) give about (-0.5,
  // 0.707, 0.5). Nothing is shared between faces, so a common edge gets two equal points, and the
  // total is 6 + 8 * 3 + 32 * 3 = 126.
  const auto midpoint = [&points](uint16_t a, uint16_t b) {
    Point m = {(points[a][0] + points[b][0]) / 2, (points[a][1] + points[b][1]) / 2,
               (points[a][2] + points[b][2]) / 2};
    const float length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    for (float& c : m) c /= length;
    points.push_back(m);
    return static_cast<uint16_t>(points.size() - 1);
  };
  for (int pass = 0; pass < 2; ++pass) {
    // Taken before the loop, so that faces appended in this pass are split only in the next: 8,
    // then 32, then 128.
    const size_t count = faces.size();
    for (size_t f = 0; f < count; ++f) {
      // Copies, because the push_backs below can move the vector's storage.
      const auto [a, b, c] = faces[f];
      const uint16_t m1 = midpoint(a, b);
      const uint16_t m2 = midpoint(b, c);
      const uint16_t m3 = midpoint(c, a);
      faces.push_back({a, m1, m3});
      faces.push_back({m1, b, m2});
      faces.push_back({m2, c, m3});
      faces[f] = {m1, m2, m3};
    }
  }
  Mesh mesh;
  for (const Point& p : points) mesh.positions.insert(mesh.positions.end(), p.begin(), p.end());
  for (const auto& face : faces) mesh.indices.insert(mesh.indices.end(), face.begin(), face.end());
  return mesh;
}

Mesh unitCone() {
  Mesh mesh;
  mesh.positions = {0, 0, 0};
  // Twelve points, counter-clockwise seen from +z, starting at (0, 1).
  for (int i = 0; i < 12; ++i) {
    const double angle = i * (M_PI / 6);
    mesh.positions.push_back(static_cast<float>(-std::sin(angle)));
    mesh.positions.push_back(static_cast<float>(std::cos(angle)));
    mesh.positions.push_back(-1);
  }
  for (uint16_t i = 1; i <= 12; ++i) {
    // The last side wraps round to the first ring point: {0, 12, 1}.
    mesh.indices.insert(mesh.indices.end(), {0, i, static_cast<uint16_t>(i == 12 ? 1 : i + 1)});
  }
  // Ten triangles fill the 12-sided base. They run through the ring backwards, so the base faces
  // -z, away from the apex.
  const uint16_t base[] = {10, 6, 2, 10, 8, 6, 10, 9,  8,  8, 7, 6,  6,  4,  2,
                           6,  5, 4, 4,  3, 2, 2,  12, 10, 2, 1, 12, 12, 11, 10};
  mesh.indices.insert(mesh.indices.end(), std::begin(base), std::end(base));
  return mesh;
}

// The long edge passes through (1, 1), so the triangle covers the whole unit square.
std::vector<float> fullScreenTriangle() { return {0, 0, 1, 2, 0, 1, 0, 2, 1}; }

// 31 triangles over vertices 0 to 32. A fan of n corners takes the first n - 2 triangles, so 33
// corners is the most it serves.
std::vector<uint16_t> polygonFanIndices() {
  std::vector<uint16_t> indices;
  for (uint16_t i = 0; i <= 30; ++i)
    indices.insert(indices.end(), {0, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 2)});
  return indices;
}

std::vector<uint16_t> quadIndices() {
  std::vector<uint16_t> indices;
  indices.reserve(65536 * 6);
  for (uint32_t i = 0; i < 65536; ++i) {
    const uint32_t q = 4 * i;
    // Quad 16,384 starts at 65,536, which wraps to 0, so the same run of indices appears four
    // times.
    for (uint32_t v : {q, q + 1, q + 2, q + 2, q + 3, q})
      indices.push_back(static_cast<uint16_t>(v % 65536));
  }
  return indices;
}

std::vector<float> particleVertices() {
  std::vector<float> vertices;
  for (int i = 0; i < 64; ++i) {
    const auto p = static_cast<float>(i);
    vertices.insert(vertices.end(), {0, 0, p, 1, 0, p, 1, 1, p, 0, 1, p});
  }
  return vertices;
}

}  // namespace Kiln3D
