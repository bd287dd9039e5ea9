#pragma once

#include <climits>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::voxel {

class QubicleFile;

// Paints a flat outline (the grid shape, in x and z) with pieces of a voxel
// model, like a nine-slice image: matrices "1" to "9" laid out as a keypad
// seen from above (z grows towards the back), "1c", "3c", "7c", "9c" for
// concave corners. The surface may rise in steps away from chosen edges.
// The file is not owned and must outlive the brush.
class NineGridBrush {
 public:
  enum PaintMode { Color = 0, Opaque = 1 };
  enum GradientFlags { Left = 1, Right = 2, Front = 4, Back = 8 };

  explicit NineGridBrush(const QubicleFile& file) : file_(&file) {}

  NineGridBrush& SetPaintMode(PaintMode mode);
  NineGridBrush& SetYOffset(int offset);
  NineGridBrush& SetGradientFlags(int flags);
  NineGridBrush& SetMaxHeight(int height);
  NineGridBrush& SetFlatMode(bool flat);
  NineGridBrush& SetNormal(const csg::Point3i& normal);
  NineGridBrush& SetClipWhitespace(bool clip);
  NineGridBrush& SetFillTransparent(bool fill);
  // Kept within [0.1, 1.0].
  NineGridBrush& SetSlope(float slope);
  NineGridBrush& SetGridShape(const csg::Region2i& shape);

  float GetSlope() const { return slope_; }

  // Each painting loads the pieces from the file again.
  csg::Region3i PaintOnce();
  // The same painting, every placed column cut to the stencil.
  csg::Region3i PaintThroughStencil(const csg::Region3i& stencil);

 private:
  static constexpr int kSlots = 14;

  csg::Region3i Paint(const csg::Region3i* stencil);
  void LoadPieces();

  const QubicleFile* file_;
  PaintMode paintMode_ = Color;
  float slope_ = 1.0f;
  int yOffset_ = 0;
  int gradientFlags_ = 0;
  int maxHeight_ = INT_MAX;
  bool flatMode_ = false;
  csg::Point3i normal_{0, 0, -1};
  csg::Region2i gridShape_;
  csg::Cube2i gridBounds_;
  csg::Region3i pieces_[kSlots];
  csg::Point2i pieceSizes_[kSlots];  // extent along x and along z
  bool clipWhitespace_ = false;
  bool fillTransparent_ = false;
};

}  // namespace veldrin::voxel
