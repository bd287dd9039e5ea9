/*
 * Pairs a CPU staging block with a GPU unpack buffer of the same size. A caller writes through the
 * pointer from mapStream, then unmapStream or unmapRects sends all or part of the block to the
 * buffer through the render device. The two halves stand or fall together: if the buffer cannot be
 * created the staging block is dropped as well, and the unmap calls upload nothing unless both
 * exist.
 */
#include "kiln3d/pixel_buffer_resource.h"

#include <sstream>
#include <vector>

#include "core/log.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/resource_manager.h"

namespace Kiln3D {

#define PBO_LOG LOG(kiln.pbo, 5) << prefix()

PixelBufferResource::PixelBufferResource(const std::string& name, uint32_t size)
    : Resource(kType, name, 0), _size(size) {
  // Has to run before the allocations below, since it zeroes the handle without destroying any
  // buffer behind it.
  initDefault();
  setLoaded(true);
  // The bytes start out uninitialised, and the device buffer is created without data, so contents
  // mean something only after a write and a flush.
  _staging.reset(new uint8_t[_size]);
  _buffer = Modules::renderDevice().createPixelBuffer(GL_PIXEL_UNPACK_BUFFER, _size, nullptr);
  // Frees the staging block too, so mapStream returns null from then on.
  if (_buffer == 0) initDefault();
  PBO_LOG << "created unpinned pbo";
}

PixelBufferResource::~PixelBufferResource() { release(); }

std::string PixelBufferResource::prefix() const {
  std::ostringstream text;
  text << "(pbo:'" << _name << "'' size:" << _size << " buffer:" << _buffer << ") ";
  return text.str();
}

void PixelBufferResource::initDefault() {
  PBO_LOG << "resetting pbo to default state";
  _buffer = 0;
  _staging.reset();
}

void PixelBufferResource::release() {
  if (_buffer != 0) {
    PBO_LOG << "destroying rdi buffer " << _buffer;
    Modules::renderDevice().destroyBuffer(_buffer);
    // Cleared so that a second call, such as the destructor's after an explicit release, does not
    // destroy the handle twice.
    _buffer = 0;
  }
  if (_staging) {
    PBO_LOG << "deleting stream buf memory " << static_cast<const void*>(_staging.get());
    _staging.reset();
  }
}

bool PixelBufferResource::load(const char*, int32_t) {
  Modules::log().writeError("Pixel buffer load not implemented yet.");
  return false;
}

void* PixelBufferResource::mapStream(int32_t, int32_t, int32_t, bool, bool) {
  PBO_LOG << "mapStream returning unpinned memory: " << static_cast<const void*>(_staging.get());
  return _staging.get();
}

void PixelBufferResource::unmapStream(int32_t count) {
  // Nothing to upload once released or never created.
  if (_buffer == 0 || !_staging) return;
  uint32_t bytes = count <= 0 ? _size : static_cast<uint32_t>(count);
  if (bytes > _size) bytes = _size;
  PBO_LOG << "flushing " << bytes << " bytes in unmapStream.";
  Modules::renderDevice().updateBufferData(_buffer, 0, bytes, _staging.get());
}

bool PixelBufferResource::unmapRects(int32_t rowPixels, const int32_t* rects, int32_t count) {
  if (_buffer == 0 || !_staging || rowPixels <= 0 || count < 0 || (count > 0 && !rects))
    return false;
  std::vector<RenderDevice::BufferRect> boxes;
  boxes.reserve(size_t(count));
  // With rowPixels 256, the rectangle (10, 2, 16, 4) becomes byte offset 40, byte width 64, first
  // row 2 and 4 rows; it needs (2 + 4) * 256 * 4 = 6144 bytes of buffer.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t* r = rects + 4 * i;
    const int64_t x = r[0], y = r[1], width = r[2], height = r[3];
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > rowPixels ||
        (y + height) * rowPixels * 4 > int64_t{_size})
      return false;
    boxes.push_back({uint32_t(x * 4), uint32_t(width * 4), uint32_t(y), uint32_t(height)});
  }
  PBO_LOG << "flushing " << count << " rectangles in unmapStream.";
  Modules::renderDevice().updateBufferRects(_buffer, _staging.get(), uint32_t(rowPixels) * 4,
                                            boxes.data(), boxes.size());
  return true;
}

uint32_t PixelBufferResource::create(const char* name, int32_t size) {
  auto* resource =
      new PixelBufferResource(name ? name : "", size > 0 ? static_cast<uint32_t>(size) : 0);
  const uint32_t handle = Modules::resMan().addNonExistingResource(resource, true);
  if (handle == 0) {
    Modules::log().writeDebugInfo(
        "Failed to add resource in k3dCreatePixelBuffer; maybe the name is already in use?");
    // The destructor calls release, which also destroys the device buffer made by the constructor.
    delete resource;
  }
  return handle;
}

}  // namespace Kiln3D
