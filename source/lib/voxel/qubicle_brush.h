#pragma once

#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::voxel {

class QubicleFile;
class QubicleMatrix;

// Paints one matrix of a voxel model as a region whose box tags are the
// voxels' colours (red | green << 8 | blue << 16). A small value object:
// setters chain, painting leaves the brush unchanged. The matrix is not
// owned; its file must outlive the brush.
class QubicleBrush {
 public:
  // How neighbouring voxels merge into boxes.
  enum PaintMode { Color = 0, Opaque = 1 };

  QubicleBrush() = default;
  // The file's first matrix.
  explicit QubicleBrush(const QubicleFile& file);
  explicit QubicleBrush(const QubicleMatrix* matrix, int detailLevel = 0);

  QubicleBrush& SetPaintMode(PaintMode mode);
  // 0: the matrix's position offsets the boxes; anything else paints from
  // the origin.
  QubicleBrush& SetPositionMode(int mode);
  QubicleBrush& SetClipWhitespace(bool clip);
  QubicleBrush& SetNormal(const csg::Point3i& normal);
  QubicleBrush& SetOrigin(const csg::Point3i& origin);

  // Throw std::logic_error without a matrix and std::invalid_argument for a
  // normal that is not one of the four horizontal ones.
  csg::Region3i PaintOnce() const;
  // The model tiled over the stencil's bounds (shifted by the origin) and
  // cut to the stencil; only the tiles that meet its boxes are painted.
  // Throws std::length_error when those tiles could paint more boxes than
  // memory holds.
  csg::Region3i PaintThroughStencil(const csg::Region3i& stencil) const;

 private:
  csg::Region3i MergeBoxes(const QubicleMatrix& matrix) const;

  int detailLevel_ = 0;
  int positionMode_ = 1;
  PaintMode paintMode_ = Color;
  csg::Point3i normal_{0, 0, -1};
  csg::Point3i origin_{0, 0, 0};
  const QubicleMatrix* matrix_ = nullptr;
  bool clipWhitespace_ = false;
};

// A copy of `matrix` whose solid voxels take at most two colours: the most
// frequent ones that lie far enough apart, each voxel its nearest.
QubicleMatrix ReduceColors(const QubicleMatrix& matrix);

}  // namespace veldrin::voxel
