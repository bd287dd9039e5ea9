/*
 * Turns a colour into voxels by storing its integer form as a region's tag, either on one unit
 * cube or on a copy of the stencil.
 */
#include "lib/voxel/color_brush.h"

#include <ostream>

namespace veldrin::voxel {

csg::Region3i ColorBrush::PaintOnce() const {
  return csg::Region3i(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(1, 1, 1),
                                   static_cast<int>(color_.ToInteger())));
}

csg::Region3i ColorBrush::PaintThroughStencil(const csg::Region3i& stencil) const {
  csg::Region3i painted = stencil;
  painted.SetTag(static_cast<int>(color_.ToInteger()));
  return painted;
}

std::ostream& operator<<(std::ostream& out, const ColorBrush& brush) {
  return out << "[ColorBrush " << brush.GetColor() << "]";
}

}  // namespace veldrin::voxel
