/*
 * Copies the changed parts of a UI image from memory into a texture, by way of a pixel buffer.
 * Update checks its input, has Resize recreate the resources if the size changed, writes the dirty
 * boxes into the mapped buffer, unmaps it and then copies the same boxes into the texture. Pixel
 * buffer, texture and material are replaced together, and the material finds the texture by name.
 * Pixels are four bytes each, in rows without padding.
 */
#include "game_engine/legacy_game_engine/ui_buffer.h"

#include <cstring>
#include <vector>

#include "core/assert.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "kiln3d/k3d_api.h"

namespace veldrin::game_engine {
namespace {

constexpr int kMaterialType = 4;
constexpr int kMaterialFlags = 384;
constexpr int kTextureFormatBgra8 = 1;
constexpr int kTextureFlags = 132;  // no mipmaps (4), made here (128)
constexpr int kImageElement = 701, kPixelStream = 706;

// Inverted boxes count as empty too, so the widths and heights used later are positive.
bool IsEmptyBox(const csg::Cube<int, 2>& box) {
  return box.max.x <= box.min.x || box.max.y <= box.min.y;
}

}  // namespace

// The name goes into the text unescaped and has to be the one the texture was created with, as it
// is what ties the sampler to it.
std::string UiBuffer::MaterialText(const std::string& textureName) {
  return std::string("{\n") +                                        //
         "   \"shaders\": {\n" +                                     //
         "       \"OVERLAY\" : {\n" +                                //
         "           \"state\" : \"states/voxel/blend.state\",\n" +  //
         "           \"shader\" : \"shaders/overlay.shader\"\n" +    //
         "        }\n" +                                             //
         "    },\n" +                                                //
         "   \"samplers\" : [\n" +                                   //
         "       {\n" +                                              //
         "           \"name\" : \"albedoMap\",\n" +                  //
         "           \"map\" : \"" + textureName + "\"\n" +          //
         "       }\n" +                                              //
         "    ]\n" +                                                 //
         "}\n";
}

void UiBuffer::Update(const csg::Point<int, 2>& size, const csg::Region<int, 2>& dirty,
                      const uint32_t* pixels) {
  perfmon::SwitchToCounter("system ui buffer copy to pbo");
  ASSERT(size.x && size.y);
  if (size.x <= 0 || size.y <= 0) return;

  const csg::Cube<int, 2> bounds = dirty.GetBounds();
  // Tested before Resize, so a rejected update leaves the existing buffers as they were. The copy
  // below does no checks of its own and relies on this one to stay inside both images.
  if (bounds.min.x < 0 || bounds.min.y < 0 || bounds.max.x > size.x || bounds.max.y > size.y) {
    LOG(renderer.ui_buffer, 1) << "ignoring to update ui buffer with invalid bounds:"
                               << "(" << bounds.min << " - " << bounds.max << ")"
                               << " size:" << size;
    return;
  }
  LOG(renderer.ui_buffer, 5) << "updating ui buffer (size:" << size << " rgnbounds:"
                             << "(" << bounds.min << " - " << bounds.max << ")"
                             << ")";
  // A new size starts from a cleared texture, and only the dirty boxes are filled in afterwards.
  // After a size change the caller therefore has to pass the whole image as dirty, or the rest
  // stays blank.
  Resize(size);

  const K3DRes pbo = _pixelBuffer;
  if (!pbo) {
    LOG(renderer.ui_buffer, 1) << "no pbo exists for buffer " << _current << ".  aborting.";
    return;
  }
  auto* mapped = static_cast<uint8_t*>(k3dMapResStream(pbo, 0, 0, 0, false, true));
  // Source and pixel buffer have the same layout, so one stride and one offset serve both.
  const size_t stride = size_t(_size.x) * 4;
  // The boxes copied, as (x, y, width, height): only they are uploaded and
  // copied into the texture.
  std::vector<int> rects;
  rects.reserve(dirty.GetContents().size() * 4);
  for (const csg::Cube<int, 2>& box : dirty.GetContents()) {
    if (!mapped) {
      LOG(renderer.ui_buffer, 1) << "failed to map ui buffer " << _current << ".  aborting.";
      return;
    }
    // A box without rows or columns has no first pixel to touch.
    if (IsEmptyBox(box)) continue;
    // Byte offset of the box's top left pixel: at width 100, a box starting at (10, 2) begins at
    // (2 * 100 + 10) * 4 = 840. The cast makes the multiplication run in size_t and not in int.
    const size_t offset = (size_t(box.min.y) * _size.x + box.min.x) * 4;
    const auto* source = reinterpret_cast<const uint8_t*>(pixels) + offset;
    uint8_t* destination = mapped + offset;
    const size_t rowBytes = size_t(box.max.x - box.min.x) * 4;
    LOG(renderer.ui_buffer, 5) << "copying backing buffer to pbo (dst:"
                               << static_cast<const void*>(destination)
                               << " src:" << static_cast<const void*>(source) << ")";
    LOG(renderer.ui_buffer, 5) << "reading 1st byte of src:" << static_cast<const void*>(source);
    LOG(renderer.ui_buffer, 5) << "touching 1st byte of dst:"
                               << static_cast<const void*>(destination);
    LOG(renderer.ui_buffer, 5) << "copying 1st scanline.";
    LOG(renderer.ui_buffer, 5) << "proceeding into loop.";
    for (int row = box.min.y; row < box.max.y; ++row) {
      // Row by row, because the pixels between one row of the box and the next belong to the rest
      // of the image and must not be touched.
      std::memcpy(destination, source, rowBytes);
      source += stride;
      destination += stride;
    }
    rects.insert(rects.end(), {box.min.x, box.min.y, box.max.x - box.min.x, box.max.y - box.min.y});
  }
  // Counts the boxes actually copied, which can be fewer than the region holds, as empty ones were
  // passed over.
  const int boxes = static_cast<int>(rects.size() / 4);
  LOG(renderer.ui_buffer, 5) << "finished copying backing buffer to pbo";

  perfmon::SwitchToCounter("unmap ui pbo");
  // Has to come before the copies below, which read from the buffer that was mapped until now.
  k3dUnmapPixelBufferRects(pbo, _size.x, rects.data(), boxes);
  LOG(renderer.ui_buffer, 5) << "finished unmapping stream";

  perfmon::SwitchToCounter("copy ui pbo to ui texture");
  for (int i = 0; i < boxes; ++i) {
    const int* rect = &rects[size_t(i) * 4];
    k3dCopyBufferToBuffer(pbo, _texture, rect[0], rect[1], rect[2], rect[3]);
  }
  LOG(renderer.ui_buffer, 5) << "finished copying pbo to texture";
  _current = 0;
}

void UiBuffer::Resize(const csg::Point<int, 2>& size) {
  // The usual case: with the size unchanged, the resources are reused from update to update.
  if (size == _size) return;
  LOG(renderer.ui_buffer, 3) << "resizing ui buffer to " << size << " (old:" << _size << ").";
  // Set before Allocate, which takes its dimensions from here.
  _size = size;
  Allocate();
}

// Lets go of the old resources before creating new ones, since the names depend only on _current
// and come out the same while it doesn't change.
void UiBuffer::Allocate() {
  if (_size.x == 0 && _size.y == 0) return;
  if (_pixelBuffer) k3dRemoveResource(_pixelBuffer);
  if (_texture) k3dRemoveResource(_texture);
  if (_material) k3dUnloadResource(_material);
  // Cleared so that an early return below leaves no handle to a resource already given up; Update
  // takes a zero pixel buffer as a reason to stop.
  _pixelBuffer = _texture = _material = 0;
  k3dReleaseUnusedResources();

  const std::string index = std::to_string(_current);
  const std::string pboName = kPixelBufferName + index;
  const std::string textureName = kTextureName + index;
  const std::string materialName = kMaterialName + index;
  const int width = _size.x, height = _size.y;
  _pixelBuffer = k3dCreatePixelBuffer(pboName.c_str(), width * height * 4);
  _texture =
      k3dCreateTexture(textureName.c_str(), width, height, kTextureFormatBgra8, kTextureFlags);

  void* texels = k3dMapResStream(_texture, kImageElement, 0, kPixelStream, false, true);
  if (!texels) {
    LOG(renderer.ui_buffer, 1) << "failed to map texture while allocating ui buffer of size "
                               << _size;
    return;
  }
  // Zero in all four channels is transparent black, so parts not yet drawn don't show leftover
  // memory.
  std::memset(texels, 0, size_t(width) * height * 4);
  k3dUnmapResStream(_texture, 0);

  const std::string text = MaterialText(textureName);
  _material = k3dAddResource(kMaterialType, materialName.c_str(), kMaterialFlags);
  // The load stands outside ASSERT, so it runs whether or not the macro evaluates its argument.
  const bool result = k3dLoadResource(_material, text.data(), static_cast<int>(text.size()));
  ASSERT(result);
}

}  // namespace veldrin::game_engine
