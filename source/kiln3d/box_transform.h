#pragma once

#include "kiln3d/bounding_box.h"
#include "kiln3d/matrix4f.h"

namespace Kiln3D {

// The axis-aligned box that holds the box carried through m. An empty box
// stays as it is.
BoundingBox transformBox(const BoundingBox& box, const Matrix4f& m);

}  // namespace Kiln3D
