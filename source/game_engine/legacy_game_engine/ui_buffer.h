#pragma once

#include <cstdint>
#include <string>

#include "csg/point.h"
#include "csg/region.h"
#include "game_engine/render_node.h"

namespace veldrin::game_engine {

// Carries the browser's picture to the GPU: the dirty boxes of its backing
// buffer go into a mapped pixel buffer, and only those boxes on to the GPU
// and into a texture that the overlay material samples. Client thread only. Owns its
// three engine resources, but releases them only when it reallocates: the
// engine's reset at shutdown frees the last set.
class UiBuffer {
 public:
  static constexpr const char* kPixelBufferName = "ui_pbo ";
  static constexpr const char* kTextureName = "ui_texture ";
  static constexpr const char* kMaterialName = "ui_mat ";

  // pixels: size.x * size.y 32-bit pixels, rows top first, no padding.
  void Update(const csg::Point<int, 2>& size, const csg::Region<int, 2>& dirty,
              const uint32_t* pixels);
  void Resize(const csg::Point<int, 2>& size);
  void Allocate();

  // Of the set filled last; 0 before the first allocation succeeds.
  K3DRes GetMaterial() const { return _material; }
  K3DRes GetTexture() const { return _texture; }
  K3DRes GetPixelBuffer() const { return _pixelBuffer; }
  const csg::Point<int, 2>& GetSize() const { return _size; }

  // The overlay material's description for a texture name, byte for byte.
  static std::string MaterialText(const std::string& textureName);

 private:
  // One buffer set, so the index is always 0.
  int _current = 0;
  csg::Point<int, 2> _size{0, 0};
  K3DRes _material = 0;
  K3DRes _texture = 0;
  K3DRes _pixelBuffer = 0;
};

}  // namespace veldrin::game_engine
