#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kiln3d/resource.h"

namespace Kiln3D {

// Pixel memory streamed into textures: written on the CPU, uploaded to an
// unpack buffer on unmap, copied into a texture on the GPU. Made only in
// code (type 12 has no factory); its size never changes.
class PixelBufferResource : public Resource {
 public:
  static constexpr int32_t kType = 12;

  PixelBufferResource(const std::string& name, uint32_t size);
  ~PixelBufferResource() override;

  void initDefault() override;
  void release() override;
  bool load(const char* data, int32_t size) override;
  // Always the same staging memory, whatever is asked; null without it.
  void* mapStream(int32_t elem, int32_t elemIdx, int32_t stream, bool read, bool write) override;
  // count <= 0 means the whole buffer; a longer count is cut to the size.
  void unmapStream(int32_t count) override;
  // Uploads only the rectangles (x, y, width, height, in 4-byte pixels) of
  // the memory laid out in rows of `rowPixels` pixels; false, and nothing
  // is uploaded, when one reaches outside its row or the buffer.
  bool unmapRects(int32_t rowPixels, const int32_t* rects, int32_t count);

  // Makes one and adds it with a user reference (the flat API's create);
  // 0 when the name is empty or taken.
  static uint32_t create(const char* name, int32_t size);

  uint32_t getSize() const { return _size; }
  uint32_t getBuffer() const { return _buffer; }

 private:
  std::string prefix() const;

  uint32_t _size;
  uint32_t _buffer = 0;
  std::unique_ptr<uint8_t[]> _staging;
};

}  // namespace Kiln3D
