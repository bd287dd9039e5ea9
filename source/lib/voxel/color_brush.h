#pragma once

#include <iosfwd>

#include "csg/color.h"
#include "csg/region.h"

namespace veldrin::voxel {

// Paints one colour: a single voxel, or the whole stencil.
class ColorBrush {
 public:
  explicit ColorBrush(const csg::Color3& color) : color_(color) {}

  csg::Region3i PaintOnce() const;
  csg::Region3i PaintThroughStencil(const csg::Region3i& stencil) const;
  const csg::Color3& GetColor() const { return color_; }

 private:
  csg::Color3 color_;
};

// "[ColorBrush #rrggbb]".
std::ostream& operator<<(std::ostream& out, const ColorBrush& brush);

}  // namespace veldrin::voxel
