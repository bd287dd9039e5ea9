/*
 * Builds two sky models as plain vertex and index arrays: a sphere, by repeatedly splitting an
 * octahedron, and a field of star quads drawn from a seeded generator. Neither function keeps
 * state, so the same input gives the same model.
 */
#include "game_engine/legacy_game_engine/sky_geometry.h"

#include <array>
#include <cmath>

#include "core/random_number_generator.h"

namespace veldrin::game_engine {
namespace {

using Vertex = std::array<float, 3>;
using Triangle = std::array<uint32_t, 3>;

constexpr int kSubdivisions = 4;
constexpr int kStars = 2000;

// The references p and q are dead after the push_back, which may move the array, so m is finished
// first. Dividing by the length pushes the midpoint out onto the unit sphere.
uint32_t AddMidpoint(std::vector<Vertex>& vertices, uint32_t a, uint32_t b) {
  const Vertex& p = vertices[a];
  const Vertex& q = vertices[b];
  Vertex m = {(p[0] + q[0]) * 0.5f, (p[1] + q[1]) * 0.5f, (p[2] + q[2]) * 0.5f};
  const float length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  for (float& c : m) c /= length;
  vertices.push_back(m);
  return static_cast<uint32_t>(vertices.size() - 1);
}

}  // namespace

SkyGeometry BuildSkySphere() {
  std::vector<Vertex> vertices = {{0, 1, 0},           {0, -1, 0},           {-0.707f, 0, 0.707f},
                                  {0.707f, 0, 0.707f}, {0.707f, 0, -0.707f}, {-0.707f, 0, -0.707f}};
  std::vector<Triangle> triangles = {{2, 0, 3}, {3, 0, 4}, {4, 0, 5}, {5, 0, 2},
                                     {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 2, 1}};
  for (int round = 0; round < kSubdivisions; ++round) {
    // Fixed before the loop, because the loop appends: triangles added in this round are split
    // only in the next.
    const size_t count = triangles.size();
    for (size_t i = 0; i < count; ++i) {
      // A copy, since the slot is overwritten and the array may move. The middle triangle takes
      // the slot and the three corner ones are appended, all wound as before. Midpoints aren't
      // shared between neighbours, so each split adds three vertices: 6 + 3 * (8 + 32 + 128 + 512)
      // = 2046.
      const Triangle t = triangles[i];
      const uint32_t m1 = AddMidpoint(vertices, t[0], t[1]);
      const uint32_t m2 = AddMidpoint(vertices, t[1], t[2]);
      const uint32_t m3 = AddMidpoint(vertices, t[2], t[0]);
      triangles[i] = {m1, m2, m3};
      triangles.push_back({t[0], m1, m3});
      triangles.push_back({m1, t[1], m2});
      triangles.push_back({m2, t[2], m3});
    }
  }
  SkyGeometry sky;
  for (const Vertex& v : vertices) {
    sky.positions.insert(sky.positions.end(), v.begin(), v.end());
    sky.texCoords0.push_back(0.0f);
    sky.texCoords0.push_back(1.0f - (v[1] * 0.5f + 0.5f));
  }
  for (const Triangle& t : triangles) sky.indices.insert(sky.indices.end(), t.begin(), t.end());
  return sky;
}

SkyGeometry BuildStarfield(unsigned int seed) {
  math::RandomNumberGenerator rng(seed);
  SkyGeometry stars;
  stars.positions.reserve(kStars * 12);
  for (int star = 0; star < kStars; ++star) {
    // The order of the draws is part of the result: all positions come first, then size and shade
    // star by star. Reordering them changes the sky for a given seed. Note that a ends up as z and
    // c as x.
    const float a = rng.GetReal<float>(-1.0f, 1.0f);
    const float b = rng.GetReal<float>(-0.8f, 0.1f);
    const float c = rng.GetReal<float>(-1.0f, 1.0f);
    const float length = std::sqrt(c * c + b * b + a * a);
    // All four corners get the same point; only texCoords0 tells them apart.
    for (int corner = 0; corner < 4; ++corner)
      stars.positions.insert(stars.positions.end(), {c / length, b / length, a / length});
  }
  for (int star = 0; star < kStars; ++star) {
    const float size = 2.0f * static_cast<float>(rng.GetInt(1, 2));
    stars.texCoords0.insert(stars.texCoords0.end(), {0, 0, size, 0, size, size, 0, size});
    const float shade = rng.GetInt(0, 1) == 1 ? 0.3f : 1.0f;
    for (int corner = 0; corner < 4; ++corner)
      stars.texCoords1.insert(stars.texCoords1.end(), {shade, shade});
  }
  // Two triangles per quad: star 1 uses 4, 5, 6 and 4, 6, 7.
  for (uint32_t k = 0; k < kStars; ++k)
    stars.indices.insert(stars.indices.end(),
                         {4 * k, 4 * k + 1, 4 * k + 2, 4 * k, 4 * k + 2, 4 * k + 3});
  return stars;
}

}  // namespace veldrin::game_engine
