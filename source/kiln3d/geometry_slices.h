#pragma once

#include <array>
#include <cstdint>

namespace Kiln3D {

// One pass of a geometry stage: a LOD over a part of the camera's depth
// range, as fractions from near (0) to far (1).
struct GeometrySlice {
  int32_t lod = 0;
  float start = 0.0f;
  float end = 1.0f;
  bool biased = false;  // drawn with the depth bias (0, -2)
};

// The far LOD takes over between these fractions; the slices overlap there.
constexpr float kLodFarFraction = 0.41f;
constexpr float kLodNearFraction = 0.39f;
constexpr float kLodBiasUnits = -2.0f;

// A stage's passes: a level of 0 or more draws it over [start, end]; -1
// draws LOD 0 and LOD 1 over the two slices, both biased, -3 biases only
// the far slice, and any other negative level biases neither. Empty slices
// are left out. Returns the number of slices written.
int32_t planGeometrySlices(int32_t lodLevel, float start, float end,
                           std::array<GeometrySlice, 2>& slices);

// The lodLevels uniform: the level, the view distances at farFraction and
// nearFraction of the depth range, and the width of that band.
std::array<float, 4> lodLevelsFor(int32_t lodLevel, float nearPlane, float farPlane,
                                  float farFraction, float nearFraction);

// The near and far distances of a slice of [nearPlane, farPlane].
std::array<float, 2> sliceDistances(float start, float end, float nearPlane, float farPlane);

}  // namespace Kiln3D
