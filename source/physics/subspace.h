#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"

namespace veldrin::protocol {
class shapelist;
}

namespace veldrin::phys {

// A rectangle of standable voxels on one level of one tile, with the
// subspaces of the same tile it touches. Rectangles are tile-local and
// half-open: 0 <= x0 < x1 <= 16, 0 <= z0 < z1 <= 16 (point x is x, y is z).
class Subspace {
 public:
  using Neighbors = std::vector<std::shared_ptr<Subspace>>;

  Subspace(const csg::Cube2i& rect, int y, const csg::Point3i& tileIndex);

  const csg::Cube2i& GetRect() const { return rect_; }
  int GetY() const { return y_; }
  const csg::Point3i& GetTileIndex() const { return tileIndex_; }
  const Neighbors& GetNeighbors() const { return neighbors_; }
  void AddNeighbor(const std::shared_ptr<Subspace>& neighbor) { neighbors_.push_back(neighbor); }
  // The mesh breaks the links of subspaces it lets go of, so that their
  // mutual references do not keep them alive.
  void ClearNeighbors() { neighbors_.clear(); }

  // -1 until the topology service colours it.
  int32_t GetColor() const { return color_; }
  void SetColor(int32_t color) { color_ = color; }
  int32_t GetColoringTask() const { return coloringTask_; }
  void SetColoringTask(int32_t task) { coloringTask_ = task; }

  bool Contains(int x, int z) const {
    return rect_.min.x <= x && x < rect_.max.x && rect_.min.y <= z && z < rect_.max.y;
  }
  // The closed rectangles overlap or share an edge of positive length;
  // `offset` (dx, dz) moves the other first.
  bool IsAdjacent(const Subspace& other) const;
  bool IsAdjacent(const Subspace& other, const csg::Point2i& offset) const {
    const int x0 = rect_.min.x, z0 = rect_.min.y, x1 = rect_.max.x, z1 = rect_.max.y;
    const int ox0 = other.rect_.min.x + offset.x, oz0 = other.rect_.min.y + offset.y;
    const int ox1 = other.rect_.max.x + offset.x, oz1 = other.rect_.max.y + offset.y;
    if (oz0 > z1 || z0 > oz1 || ox0 > x1 || x0 > ox1) return false;
    // Touching at a corner only is no way through.
    return !((x0 == ox1 || x1 == ox0) && (z0 == oz1 || z1 == oz0));
  }

  // World coordinates.
  csg::Point3i GetCenter() const;
  csg::Cube3i GetWorldBounds() const;

  bool IsOnTileBoundary() const { return TouchesTileSide() || IsTopOrBottomLevel(); }
  bool TouchesTileSide() const {
    return rect_.min.x == 0 || rect_.min.y == 0 || rect_.max.x == 16 || rect_.max.y == 16;
  }
  bool IsTopOrBottomLevel() const { return y_ == 0 || y_ == 15; }

  // One flat quad at the level's world height, corners on the voxel centres'
  // grid (-0.5 in x and z).
  void Draw(protocol::shapelist& shapes, const csg::Color4& color) const;

 private:
  csg::Cube2i rect_;
  int32_t y_;
  int32_t color_ = -1;
  int32_t coloringTask_ = -1;
  csg::Point3i tileIndex_;
  Neighbors neighbors_;
};

}  // namespace veldrin::phys
