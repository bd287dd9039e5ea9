/*
 * Turns a LOD level and a part of the depth range into at most two passes, and such fractions into
 * view distances by linear interpolation between the near and far planes.
 */
#include "kiln3d/geometry_slices.h"

#include <algorithm>

namespace Kiln3D {

namespace {

float lerp(float a, float b, float t) { return (1.0f - t) * a + t * b; }

}  // namespace

int32_t planGeometrySlices(int32_t lodLevel, float start, float end,
                           std::array<GeometrySlice, 2>& slices) {
  if (lodLevel >= 0) {
    slices[0] = {lodLevel, start, end, false};
    return 1;
  }
  int32_t count = 0;
  // A level of -1 over [0, 1] gives LOD 0 over 0 to 0.41 and LOD 1 over 0.39 to 1. Over [0.5, 1]
  // the near slice would run from 0.5 to 0.41, so it is dropped and LOD 1 becomes slices[0].
  const GeometrySlice nearSlice{0, std::max(start, 0.0f), std::min(end, kLodFarFraction),
                                lodLevel == -1};
  const GeometrySlice farSlice{1, std::max(start, kLodNearFraction), std::min(end, 1.0f),
                               lodLevel == -1 || lodLevel == -3};
  for (const GeometrySlice& slice : {nearSlice, farSlice})
    if (slice.end > slice.start) slices[count++] = slice;
  return count;
}

std::array<float, 4> lodLevelsFor(int32_t lodLevel, float nearPlane, float farPlane,
                                  float farFraction, float nearFraction) {
  const float d1 = lerp(nearPlane, farPlane, farFraction);
  const float d2 = lerp(nearPlane, farPlane, nearFraction);
  return {static_cast<float>(lodLevel), d1, d2, d1 - d2};
}

std::array<float, 2> sliceDistances(float start, float end, float nearPlane, float farPlane) {
  return {lerp(nearPlane, farPlane, start), lerp(nearPlane, farPlane, end)};
}

}  // namespace Kiln3D
