#pragma once

#include "kiln3d/matrix4f.h"

namespace Kiln3D {

// Whether the segment from rayOrig to rayOrig + rayDir meets the triangle
// v0 v1 v2 (either side); the point where it does goes to hit.
bool rayTriangleIntersection(const Vec3f& rayOrig, const Vec3f& rayDir, const Vec3f& v0,
                             const Vec3f& v1, const Vec3f& v2, Vec3f& hit);

}  // namespace Kiln3D
