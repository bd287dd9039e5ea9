#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/iterator/indirect_iterator.hpp>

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
  // The links of a subspace, in the order they were made. The mesh keeps
  // every link of its subspaces in one array of its own, each pointing at
  // the mesh's reference to the neighbour: reading them takes no
  // reference, and a link cannot keep a subspace alive.
  class Neighbors {
   public:
    using Slot = const std::shared_ptr<Subspace>*;
    using iterator = boost::indirect_iterator<const Slot*>;
    using const_iterator = iterator;

    Neighbors() = default;
    Neighbors(const Slot* first, size_t count) : first_(first), count_(count) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(first_ + count_); }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const std::shared_ptr<Subspace>& operator[](size_t i) const { return *first_[i]; }

   private:
    const Slot* first_ = nullptr;
    size_t count_ = 0;
  };

  // Inline, so a mesh build writes each field once, in place.
  Subspace(const csg::Cube2i& rect, int y, const csg::Point3i& tileIndex)
      : rect_(rect.min, rect.max, 0), y_(y), tileIndex_(tileIndex) {}

  const csg::Cube2i& GetRect() const { return rect_; }
  int GetY() const { return y_; }
  const csg::Point3i& GetTileIndex() const { return tileIndex_; }
  const Neighbors& GetNeighbors() const { return neighbors_; }
  // A number no other living subspace holds, given on first request and
  // handed back when the subspace dies: numbers stay as few as the
  // subspaces asked for, so a search can keep its nodes in an array by
  // them. Never 0.
  uint32_t GetNumber() { return number_.Get(); }
  // Only the mesh that holds the slots sets them, and clears them before
  // it lets go of the subspace or changes the slots.
  void SetNeighbors(const Neighbors& neighbors) { neighbors_ = neighbors; }
  void ClearNeighbors() { neighbors_ = Neighbors(); }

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
    return AreAdjacent(rect_.min.x, rect_.min.y, rect_.max.x, rect_.max.y,
                       other.rect_.min.x + offset.x, other.rect_.min.y + offset.y,
                       other.rect_.max.x + offset.x, other.rect_.max.y + offset.y);
  }
  // The same test on [x0, x1) x [z0, z1) and [ox0, ox1) x [oz0, oz1).
  static bool AreAdjacent(int x0, int z0, int x1, int z1, int ox0, int oz0, int ox1, int oz1) {
    if (oz0 > z1 || z0 > oz1 || ox0 > x1 || x0 > ox1) return false;
    // Touching at a corner only is no way through.
    return !((x0 == ox1 || x1 == ox0) && (z0 == oz1 || z1 == oz0));
  }

  // World coordinates. Inline: the search reads them for every edge.
  csg::Point3i GetCenter() const {
    return csg::Point3i(tileIndex_.x * 16 + (rect_.min.x + rect_.max.x) / 2, tileIndex_.y * 16 + y_,
                        tileIndex_.z * 16 + (rect_.min.y + rect_.max.y) / 2);
  }
  csg::Cube3i GetWorldBounds() const {
    const csg::Point3i origin(tileIndex_.x * 16, tileIndex_.y * 16, tileIndex_.z * 16);
    return csg::Cube3i(
        origin + csg::Point3i(rect_.min.x, y_, rect_.min.y),
        csg::Point3i(FarSide(tileIndex_.x, rect_.max.x), FarSide(tileIndex_.y, y_ + 1),
                     FarSide(tileIndex_.z, rect_.max.y)),
        0);
  }

  bool IsOnTileBoundary() const { return TouchesTileSide() || IsTopOrBottomLevel(); }
  bool TouchesTileSide() const {
    return rect_.min.x == 0 || rect_.min.y == 0 || rect_.max.x == 16 || rect_.max.y == 16;
  }
  bool IsTopOrBottomLevel() const { return y_ == 0 || y_ == 15; }

  // One flat quad at the level's world height, corners on the voxel centres'
  // grid (-0.5 in x and z).
  void Draw(protocol::shapelist& shapes, const csg::Color4& color) const;

 private:
  // A far side in the top tile lies one past the int range: it ends there,
  // as the tile's own bounds do.
  static int FarSide(int tileIndex, int local) {
    return static_cast<int>(std::min<int64_t>(int64_t{tileIndex} * 16 + local, INT_MAX));
  }
  // Given lazily, so that a mesh build pays nothing for it; a copy of a
  // subspace gets a number of its own.
  class Number {
   public:
    Number() = default;
    Number(const Number&) {}
    Number& operator=(const Number&) { return *this; }
    ~Number() {
      if (value_) Return(value_);
    }
    uint32_t Get() { return value_ ? value_ : (value_ = Take()); }

   private:
    static uint32_t Take();
    static void Return(uint32_t value);
    uint32_t value_ = 0;
  };

  csg::Cube2i rect_;
  int32_t y_;
  int32_t color_ = -1;
  int32_t coloringTask_ = -1;
  csg::Point3i tileIndex_;
  Number number_;
  Neighbors neighbors_;
};

}  // namespace veldrin::phys
