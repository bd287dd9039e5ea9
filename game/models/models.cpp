/*
 * Builds the walker and the block as voxel matrices, one matrix a model. A Canvas starts empty, is
 * painted with boxes and single voxels, and gives up its matrix through Take; later paint replaces
 * earlier paint, so the order of the calls matters.
 */
#include "game/models/models.h"

#include <cstdint>

namespace veldrin::game {
namespace {

// Red is in the low byte and alpha is always 255: kSkin is 0xFF82ACE0.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
  return r | g << 8 | b << 16 | 0xffu << 24;
}

constexpr uint32_t kSkin = Rgb(224, 172, 130);
constexpr uint32_t kShirt = Rgb(52, 96, 168);
constexpr uint32_t kTrousers = Rgb(104, 72, 40);
constexpr uint32_t kEye = Rgb(24, 24, 32);
constexpr uint32_t kStone = Rgb(128, 128, 120);
constexpr uint32_t kMoss = Rgb(88, 140, 64);

// A matrix of empty voxels with a setter in (x, y, z).
class Canvas {
 public:
  Canvas(const char* name, int x, int y, int z) : matrix_{name, {x, y, z}, {0, 0, 0}, {}} {
    matrix_.words.assign(static_cast<size_t>(x * y * z), 0);
  }
  // x runs fastest, then y, then z: in the 5 x 9 x 3 body, (1, 8, 0) is word 41. Coordinates must
  // lie within the size.
  void Set(int x, int y, int z, uint32_t word) {
    matrix_.words[static_cast<size_t>(x + matrix_.size[0] * (y + matrix_.size[1] * z))] = word;
  }
  // Both corners are included.
  void Fill(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t word) {
    for (int z = z0; z <= z1; ++z)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) Set(x, y, z, word);
  }
  // Moves the matrix out, so it is the last call on a canvas.
  voxel::FileMatrix Take() { return std::move(matrix_); }

 private:
  voxel::FileMatrix matrix_;
};

}  // namespace

std::vector<voxel::FileMatrix> MakeWalker() {
  Canvas body("body", 5, 9, 3);
  body.Fill(1, 0, 1, 1, 3, 1, kTrousers);  // legs
  body.Fill(3, 0, 1, 3, 3, 1, kTrousers);
  body.Fill(1, 4, 0, 3, 6, 2, kShirt);  // torso
  body.Fill(0, 4, 1, 0, 6, 1, kShirt);  // arms
  body.Fill(4, 4, 1, 4, 6, 1, kShirt);
  body.Set(0, 3, 1, kSkin);  // hands
  body.Set(4, 3, 1, kSkin);
  body.Fill(1, 7, 0, 3, 8, 2, kSkin);  // head
  // The eyes replace skin voxels on the front face, so they follow the head.
  body.Set(1, 8, 0, kEye);
  body.Set(3, 8, 0, kEye);
  std::vector<voxel::FileMatrix> matrices;
  matrices.push_back(body.Take());
  return matrices;
}

std::vector<voxel::FileMatrix> MakeBlock() {
  Canvas block("block", 3, 3, 3);
  block.Fill(0, 0, 0, 2, 1, 2, kStone);
  block.Fill(0, 2, 0, 2, 2, 2, kMoss);
  std::vector<voxel::FileMatrix> matrices;
  matrices.push_back(block.Take());
  return matrices;
}

}  // namespace veldrin::game
