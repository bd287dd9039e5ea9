#include "kiln3d/render_device.h"

#include <GL/glu.h>

#include <cmath>
#include <cstring>

#include "core/log.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {

namespace {

bool glLoggingOn = false;

// With GL logging on, reports the driver's error after an operation.
void CheckGlError(const char* format) {
  if (!glLoggingOn) return;
  const GLenum error = gl::glGetError();
  if (error != GL_NO_ERROR) Modules::log().writeError(format, static_cast<int>(error));
}

const char* GlString(GLenum name) { return reinterpret_cast<const char*>(gl::glGetString(name)); }

void APIENTRY DebugMessageCallback(GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* message,
                                   const void* device) {
  // Mesa calls back on the client thread itself: only a foreign thread is "gpu".
  const auto* self = static_cast<const std::thread::id*>(device);
  if (std::this_thread::get_id() != *self) veldrin::log::SetCurrentThreadName("gpu");
  if (EngineLog* log = Modules::logIfCreated()) log->writeWarning("%s", message ? message : "");
}

}  // namespace

bool RenderDevice::glLogging() { return glLoggingOn; }

RenderDevice::RenderDevice() { forgetTextureBindings(); }

void RenderDevice::forgetTextureBindings() {
  for (uint32_t& bound : _boundTextures) bound = kUnknownTexture;
  _activeUnit = kUnknownTexture;
}

void RenderDevice::useScratchTextureUnit() {
  gl::glActiveTexture(GL_TEXTURE15);
  _activeUnit = 15;
  _boundTextures[15] = kUnknownTexture;
}
RenderDevice::~RenderDevice() {
  // The driver would otherwise call back with a pointer into this device.
  if (_debugCallbackInstalled && gl::glDebugMessageCallbackARB)
    gl::glDebugMessageCallbackARB(nullptr, nullptr);
}

int32_t RenderDevice::detectVendor(const char* vendor) {
  if (!vendor) return Vendors::Other;
  if (std::strncmp(vendor, "ATI", 3) == 0 || std::strncmp(vendor, "AMD", 3) == 0)
    return Vendors::ATI;
  if (std::strncmp(vendor, "Intel", 5) == 0) return Vendors::Intel;
  if (std::strncmp(vendor, "NVIDIA", 6) == 0) return Vendors::NVIDIA;
  return Vendors::Other;
}

void RenderDevice::forceNoInstancing(bool on) {
  _noInstancing = on;
  _caps.instancing = _caps.glVersion >= 33 && !on;
}

bool RenderDevice::init(int glMajor, int glMinor, bool multisampledBackBuffer, bool glLogging) {
  _multisampledBackBuffer = multisampledBackBuffer;
  glLoggingOn = glLogging;
  _contextThread = std::this_thread::get_id();
  EngineLog& log = Modules::log();

  const char* vendor = GlString(GL_VENDOR);
  const char* renderer = GlString(GL_RENDERER);
  const char* version = GlString(GL_VERSION);
  log.writeError("Initializing GL2 backend using OpenGL driver '%s' by '%s' on '%s'",
                 version ? version : "", vendor ? vendor : "", renderer ? renderer : "");

  bool failed = false;
  if (!loadOpenGLEntryPoints()) {
    log.writeError("Could not find all required OpenGL function entry points");
    failed = true;
  }
  if (glCaps.version() < glMajor * 10 + glMinor) {
    log.writeError("OpenGL %d.%d not available", glMajor, glMinor);
    failed = true;
  }
  if (!glCaps.extFramebufferObject) {
    log.writeError("Extension EXT_framebuffer_object not supported");
    failed = true;
  }
  if (failed) {
    log.writeError("Failed to init renderer backend, debug info following");
    const char* extensions = GlString(GL_EXTENSIONS);
    log.writeInfo("Supported extensions: '%s'", extensions ? extensions : "");
    return false;
  }

  if (glLogging && gl::glDebugMessageCallbackARB) {
    gl::glDebugMessageCallbackARB(DebugMessageCallback, &_contextThread);
    _debugCallbackInstalled = true;
  }

  _caps.vendorStr = vendor;
  _caps.rendererStr = renderer;
  _caps.versionStr = version;
  _caps.texFloat = glCaps.textureFloat;
  _caps.texNPOT = glCaps.arbTextureNonPowerOfTwo;
  _caps.rtMultisampling = glCaps.framebufferMultisample;
  _caps.glVersion = glCaps.version();
  _caps.instancing = _caps.glVersion >= 33 && !_noInstancing;
  _caps.pinnedMemory = glCaps.amdPinnedMemory;
  gl::glGetIntegerv(GL_MAX_TEXTURE_SIZE, &_caps.maxTexSize);
  _caps.vendor = detectVendor(vendor);

  if (_caps.glVersion >= 30) {
    _depthFormat = GL_DEPTH24_STENCIL8;
  } else {
    _depthFormat = GL_DEPTH_COMPONENT24;
  }
  if (_caps.vendor == Vendors::Intel && _caps.glVersion <= 30) _caps.rtMultisampling = false;

  if (!probeDepthFormat()) {
    if (_depthFormat == GL_DEPTH24_STENCIL8) {
      log.writeWarning("Couldn't get DEPTH24_STENCIL8 on a GL >= 3.0 config.  Trying DEPTH24.");
      _depthFormat = GL_DEPTH_COMPONENT24;
      if (!probeDepthFormat()) _depthFormat = GL_DEPTH_COMPONENT16;
    } else {
      _depthFormat = GL_DEPTH_COMPONENT16;
    }
    if (_depthFormat == GL_DEPTH_COMPONENT16)
      log.writeWarning(
          "Render target depth precision limited to 16 bit.  This is probably going "
          "to fail....");
  }

  gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A program an earlier device left bound is not ours to skip over.
  gl::glUseProgram(0);
  _curShaderId = 0;
  resetStates();
  return true;
}

bool RenderDevice::probeDepthFormat() {
  const uint32_t probe = createRenderBuffer(32, 32, TextureFormats::BGRA8, true, 1, 0, 0, false);
  if (probe == 0) return false;
  destroyRenderBuffer(probe);
  return true;
}

bool RenderDevice::getBaseOffset(float* factor, float* units) const {
  if (factor) *factor = _baseOffsetFactor;
  if (units) *units = _baseOffsetUnits;
  return _baseOffsetFactor != 0 || _baseOffsetUnits != 0;
}

void RenderDevice::setBaseOffset(float factor, float units) {
  _baseOffsetFactor = factor;
  _baseOffsetUnits = units;
}

void RenderDevice::getPolygonOffset(float* factor, float* units) const {
  if (factor) *factor = _polyOffsetFactor;
  if (units) *units = _polyOffsetUnits;
}

void RenderDevice::resetUnpackAlignment() { gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1); }

float RenderDevice::availableGpuMemoryMiB() const {
  // Zeroed first: a driver without the query leaves the value untouched.
  GLint values[4] = {0, 0, 0, 0};
  if (_caps.vendor == Vendors::NVIDIA) {
    gl::glGetIntegerv(0x9049, values);  // GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX
  } else if (_caps.vendor == Vendors::ATI) {
    gl::glGetIntegerv(0x87FB, values);  // VBO_FREE_MEMORY_ATI
  } else {
    return 0;
  }
  while (gl::glGetError() != GL_NO_ERROR) {
  }
  return static_cast<float>(values[0]) * (1.0f / 1024);
}

// Buffers.

// Binding an element buffer outside the cache changes what draws index with.
void RenderDevice::unbindBuffer(GLenum target) {
  gl::glBindBuffer(target, 0);
  if (target == GL_ELEMENT_ARRAY_BUFFER) {
    _curIndexBuf = 0;
    _pendingMask |= PendingBits::IndexBuffer;
  }
}

uint32_t RenderDevice::createBuffer(GLenum target, uint32_t size, const void* data, GLenum usage,
                                    const char* errorText) {
  RDIBuffer buffer;
  buffer.type = target;
  buffer.size = size;
  buffer.usage = usage;
  gl::glGenBuffers(1, &buffer.glObj);
  KILN3D_ASSERT_TEXT(buffer.glObj != static_cast<GLuint>(-1), "buf.glObj != -1", kRendererBaseFile);
  KILN3D_ASSERT_TEXT(buffer.glObj != 0, "buf.glObj != 0", kRendererBaseFile);
  gl::glBindBuffer(target, buffer.glObj);
  gl::glBufferData(target, size, data, usage);
  unbindBuffer(target);
  CheckGlError(errorText);
  _bufferMem += size;
  return _buffers.add(buffer);
}

uint32_t RenderDevice::createVertexBuffer(uint32_t size, GLenum usage, const void* data) {
  return createBuffer(GL_ARRAY_BUFFER, size, data, usage, "Error creating vertex buffer: %d");
}

uint32_t RenderDevice::createIndexBuffer(uint32_t size, const void* data) {
  return createBuffer(GL_ELEMENT_ARRAY_BUFFER, size, data, GL_STATIC_DRAW,
                      "Error creating index buffer: %d");
}

uint32_t RenderDevice::createPixelBuffer(GLenum target, uint32_t size, const void* data) {
  // Pixel buffers are never pinned: the resource passes the unpack target.
  return createBuffer(target, size, data, GL_STREAM_DRAW, "Error creating pixel buffer: %d");
}

void RenderDevice::destroyBuffer(uint32_t id) {
  if (id == 0) return;
  RDIBuffer& buffer = _buffers.getRef(id);
  if (buffer.glObj == _curIndexBuf) _curIndexBuf = 0;  // deleting unbinds it
  gl::glDeleteBuffers(1, &buffer.glObj);
  CheckGlError("Error destroying buffer: %d");
  _bufferMem -= buffer.size;
  _buffers.remove(id);
}

void RenderDevice::updateBufferData(uint32_t id, uint32_t offset, uint32_t size, const void* data) {
  RDIBuffer& buf = _buffers.getRef(id);
  // Widened, so a sum past 32 bits fails the check instead of wrapping.
  KILN3D_ASSERT_TEXT(uint64_t{offset} + size <= buf.size, "offset + size <= buf.size",
                     kRendererBaseFile);
  gl::glBindBuffer(buf.type, buf.glObj);
  if (offset == 0 && size == buf.size) {
    // Orphan the store, then write: the driver need not wait for draws
    // that still read the old contents.
    gl::glBufferData(buf.type, buf.size, nullptr, buf.usage);
    gl::glBufferData(buf.type, size, data, buf.usage);
  } else {
    // A part changes only its own bytes: an orphaned store would lose the
    // rest, and re-specifying it at the part's size would shrink it.
    gl::glBufferSubData(buf.type, offset, size, data);
  }
  unbindBuffer(buf.type);
}

void RenderDevice::updateBufferDataGrow(uint32_t id, uint32_t offset, uint32_t size,
                                        const void* data) {
  RDIBuffer& buf = _buffers.getRef(id);
  const uint64_t end = uint64_t{offset} + size;
  KILN3D_ASSERT(end <= UINT32_MAX, kRendererBaseFile);
  if (end <= buf.size) {
    updateBufferData(id, offset, size, data);
    return;
  }
  _bufferMem += end - buf.size;
  buf.size = static_cast<uint32_t>(end);
  gl::glBindBuffer(buf.type, buf.glObj);
  gl::glBufferData(buf.type, buf.size, nullptr, buf.usage);
  gl::glBufferSubData(buf.type, offset, size, data);
  unbindBuffer(buf.type);
}

void* RenderDevice::mapBuffer(uint32_t id, bool discard) {
  RDIBuffer& buf = _buffers.getRef(id);
  gl::glBindBuffer(buf.type, buf.glObj);
  if (discard) gl::glBufferData(buf.type, buf.size, nullptr, buf.usage);
  void* pointer = gl::glMapBuffer(buf.type, GL_WRITE_ONLY);
  unbindBuffer(buf.type);
  CheckGlError("Error mapping buffer: %d");
  return pointer;
}

void RenderDevice::unmapBuffer(uint32_t id) {
  RDIBuffer& buf = _buffers.getRef(id);
  gl::glBindBuffer(buf.type, buf.glObj);
  gl::glUnmapBuffer(buf.type);
  unbindBuffer(buf.type);
  CheckGlError("Error unmapping buffer: %d");
}

void RenderDevice::updateBufferRects(uint32_t id, const void* data, uint32_t pitch,
                                     const BufferRect* rects, size_t count) {
  RDIBuffer& buf = _buffers.getRef(id);
  const auto* source = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < count; ++i) {
    const BufferRect& rect = rects[i];
    if (rect.rows == 0 || rect.bytes == 0) continue;
    KILN3D_ASSERT(uint64_t{rect.offset} + rect.bytes <= pitch, kRendererBaseFile);
    KILN3D_ASSERT((uint64_t{rect.row} + rect.rows) * pitch <= buf.size, kRendererBaseFile);
  }
  gl::glBindBuffer(buf.type, buf.glObj);
  // A write-only mapping keeps what is not written, and one mapping costs
  // less than a call per row.
  auto* mapped = static_cast<uint8_t*>(gl::glMapBuffer(buf.type, GL_WRITE_ONLY));
  for (size_t i = 0; i < count; ++i) {
    const BufferRect& rect = rects[i];
    // Whole rows lie back to back: one copy for all of them.
    const bool wholeRows = rect.offset == 0 && rect.bytes == pitch;
    const uint32_t copies = wholeRows ? 1 : rect.rows;
    const size_t bytes = wholeRows ? size_t(pitch) * rect.rows : rect.bytes;
    for (uint32_t row = rect.row; row < rect.row + copies; ++row) {
      const size_t at = size_t(row) * pitch + rect.offset;
      if (mapped) {
        std::memcpy(mapped + at, source + at, bytes);
      } else {
        gl::glBufferSubData(buf.type, GLintptr(at), GLsizeiptr(bytes), source + at);
      }
    }
  }
  if (mapped) gl::glUnmapBuffer(buf.type);
  unbindBuffer(buf.type);
  CheckGlError("Error updating buffer rectangles: %d");
}

uint32_t RenderDevice::acquireStreamBuffer(uint32_t size) {
  uint32_t classSize = 1;
  while (classSize < size && classSize < (1u << 31)) classSize <<= 1;
  StreamClass& pool = _streamBuffers[classSize];
  if (pool.used == static_cast<int32_t>(pool.buffers.size()))
    pool.buffers.push_back(createVertexBuffer(classSize, GL_STREAM_DRAW, nullptr));
  return pool.buffers[pool.used++];
}

void RenderDevice::resetStreamBuffers() {
  for (auto& [size, pool] : _streamBuffers) pool.used = 0;
}

// Textures.

uint32_t RenderDevice::createTexture(GLenum type, int32_t width, int32_t height, int32_t depth,
                                     int32_t format, bool hasMips, bool genMips, bool, bool sRGB) {
  EngineLog& log = Modules::log();
  const auto powerOfTwo = [](int32_t v) { return v > 0 && (v & (v - 1)) == 0; };
  if (!_caps.texNPOT && (!powerOfTwo(width) || !powerOfTwo(height)))
    log.writeWarning(
        "Texture has non-power-of-two dimensions although NPOT is not supported by GPU");

  RDITexture tex;
  tex.type = type;
  tex.format = format;
  tex.width = width;
  tex.height = height;
  tex.depth = type == GL_TEXTURE_3D ? depth : 1;
  tex.sRGB = sRGB && Modules::config().sRGBTextures && glCaps.extTextureSrgb;
  tex.hasMips = hasMips;
  tex.genMips = genMips;
  tex.glFmt = internalTextureFormat(format, tex.sRGB, _depthFormat);
  KILN3D_ASSERT(tex.glFmt != 0, kRendererBaseFile);

  if (glLoggingOn) {
    log.writeInfo("Available GPU Mem: %f", static_cast<double>(availableGpuMemoryMiB()));
    log.writeInfo("Allocating texture type %d %dx%dx%d (%d)", static_cast<int>(type), width, height,
                  depth, format);
  }

  gl::glGenTextures(1, &tex.glObj);
  useScratchTextureUnit();
  gl::glBindTexture(type, tex.glObj);
  const GLfloat border[] = {1, 1, 1, 0};
  gl::glTexParameterfv(type, GL_TEXTURE_BORDER_COLOR, border);
  tex.samplerState = 0;
  applySamplerState(tex);
  gl::glBindTexture(type, 0);
  CheckGlError("Error creating texture: %d");

  uint64_t memSize = calcTextureSize(format, width, height, depth);
  if (hasMips || genMips)
    memSize += static_cast<uint64_t>(std::lround(static_cast<float>(memSize) / 3.0f));
  if (type == GL_TEXTURE_CUBE_MAP) memSize *= 6;
  tex.memSize = memSize;
  _textureMem += memSize;
  return _textures.add(tex);
}

void RenderDevice::uploadTextureData(uint32_t id, int32_t slice, int32_t mipLevel,
                                     const void* pixels) {
  RDITexture& tex = _textures.getRef(id);
  useScratchTextureUnit();
  gl::glBindTexture(tex.type, tex.glObj);
  const UploadFormat upload = uploadFormat(tex.format, _depthFormat);
  const int32_t width = std::max(tex.width >> mipLevel, 1);
  const int32_t height = std::max(tex.height >> mipLevel, 1);
  const int32_t depth = tex.type == GL_TEXTURE_3D ? std::max(tex.depth >> mipLevel, 1) : 1;
  const bool compressed = isCompressedFormat(tex.format);
  const auto compressedSize =
      static_cast<GLsizei>(calcTextureSize(tex.format, width, height, depth));

  if (tex.type == GL_TEXTURE_3D) {
    if (compressed) {
      gl::glCompressedTexImage3D(GL_TEXTURE_3D, mipLevel, tex.glFmt, width, height, depth, 0,
                                 compressedSize, pixels);
      CheckGlError("glCompressedTexImage3D uploading texture data  failed: %d");
    } else {
      gl::glTexImage3D(GL_TEXTURE_3D, mipLevel, static_cast<GLint>(tex.glFmt), width, height, depth,
                       0, upload.format, upload.type, pixels);
      CheckGlError("glTexImage3D uploading texture data  failed: %d");
    }
  } else {
    const GLenum target = tex.type == GL_TEXTURE_CUBE_MAP
                              ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(slice)
                              : GL_TEXTURE_2D;
    if (compressed) {
      gl::glCompressedTexImage2D(target, mipLevel, tex.glFmt, width, height, 0, compressedSize,
                                 pixels);
      CheckGlError("glCompressedTexImage2D uploading texture data failed: %d");
    } else {
      gl::glTexImage2D(target, mipLevel, static_cast<GLint>(tex.glFmt), width, height, 0,
                       upload.format, upload.type, pixels);
      CheckGlError("glTexImage2D uploading texture data  failed: %d");
    }
  }

  const bool lastFace = tex.type != GL_TEXTURE_CUBE_MAP || slice == 5;
  if (tex.genMips && lastFace) {
    EngineLog& log = Modules::log();
    const bool byteData = upload.format == GL_BGRA && upload.type == GL_UNSIGNED_BYTE;
    if (_caps.glVersion > 32 || _caps.vendor != Vendors::Intel) {
      log.writeDebugInfo("generating mip maps.");
      gl::glEnable(tex.type);
      gl::glGenerateMipmapEXT(tex.type);
      gl::glDisable(tex.type);
    } else if (byteData && pixels && tex.type == GL_TEXTURE_2D) {
      // GLU reads the pixels (never from null) and builds 2-D chains only.
      log.writeInfo("Taking glu path for mipmap generation.");
      gl::gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, width, height, GL_BGRA, GL_UNSIGNED_BYTE,
                            pixels);
    } else {
      log.writeWarning("Attempting risky mipmap generation (%d, %d, %x, %x)", width, height,
                       upload.format, upload.type);
      gl::glEnable(tex.type);
      gl::glGenerateMipmapEXT(tex.type);
      gl::glDisable(tex.type);
    }
    CheckGlError("Error generating mipmaps while uploading texture data: %d");
  }
  gl::glBindTexture(tex.type, 0);
  CheckGlError("Error uploading texture data: %d");
}

void RenderDevice::destroyTexture(uint32_t id) {
  if (id == 0) return;
  RDITexture& tex = _textures.getRef(id);
  gl::glDeleteTextures(1, &tex.glObj);
  // A unit that held it now holds nothing; the cache must not skip a rebind.
  for (uint32_t& bound : _boundTextures) {
    if (bound == id) bound = kUnknownTexture;
  }
  _textureMem -= tex.memSize;
  _textures.remove(id);
}

void RenderDevice::applySamplerState(RDITexture& tex) {
  const SamplerParams params = decodeSamplerState(tex.samplerState, tex.hasMips || tex.genMips);
  gl::glTexParameteri(tex.type, GL_TEXTURE_MIN_FILTER, params.minFilter);
  gl::glTexParameteri(tex.type, GL_TEXTURE_MAG_FILTER, params.magFilter);
  if (glCaps.extTextureFilterAnisotropic) {
    const GLfloat value[] = {params.maxAnisotropy};
    gl::glTexParameterfv(tex.type, GL_TEXTURE_MAX_ANISOTROPY_EXT, value);
  }
  gl::glTexParameteri(tex.type, GL_TEXTURE_WRAP_S, params.wrapS);
  gl::glTexParameteri(tex.type, GL_TEXTURE_WRAP_T, params.wrapT);
  gl::glTexParameteri(tex.type, GL_TEXTURE_WRAP_R, params.wrapR);
  gl::glTexParameteri(tex.type, GL_TEXTURE_COMPARE_MODE, params.compareMode);
  if (params.compareMode != GL_NONE)
    gl::glTexParameteri(tex.type, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
}

void RenderDevice::copyPixelBufferToTexture(uint32_t texture, uint32_t pixelBuffer, int32_t xOffset,
                                            int32_t yOffset, int32_t width, int32_t height) {
  RDITexture& tex = _textures.getRef(texture);
  RDIBuffer& buf = _buffers.getRef(pixelBuffer);
  KILN3D_ASSERT(yOffset + height <= tex.height, kRendererBaseFile);
  KILN3D_ASSERT(xOffset >= 0 && yOffset >= 0, kRendererBaseFile);
  KILN3D_ASSERT(xOffset + width <= tex.width, kRendererBaseFile);
  GLenum format = GL_BGRA, type = GL_UNSIGNED_BYTE;
  switch (tex.format) {
    case TextureFormats::RGBA16F:
    case TextureFormats::RGBA32F:
      format = GL_RGBA, type = GL_FLOAT;
      break;
    case TextureFormats::DEPTH:
      format = GL_DEPTH_COMPONENT, type = GL_FLOAT;
      break;
    case TextureFormats::I8:
      format = GL_LUMINANCE, type = GL_UNSIGNED_BYTE;
      break;
    default:
      break;
  }
  useScratchTextureUnit();
  gl::glBindTexture(GL_TEXTURE_2D, tex.glObj);
  gl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buf.glObj);
  const uint64_t sourceOffset = (uint64_t(tex.width) * uint64_t(yOffset) + uint64_t(xOffset)) * 4;
  // The buffer's rows are the texture's, whatever part of them is copied.
  gl::glPixelStorei(GL_UNPACK_ROW_LENGTH, tex.width);
  gl::glTexSubImage2D(GL_TEXTURE_2D, 0, xOffset, yOffset, width, height, format, type,
                      reinterpret_cast<const void*>(static_cast<uintptr_t>(sourceOffset)));
  gl::glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl::glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  gl::glBindTexture(GL_TEXTURE_2D, 0);
  CheckGlError("Error copying texture data from pbo: %d");
}

bool RenderDevice::getTextureData(uint32_t id, int32_t* width, int32_t* height, int32_t* channels,
                                  void* buffer, uint64_t bufferSize) {
  const RDITexture& tex = _textures.getRef(id);
  if (width) *width = tex.width;
  if (height) *height = tex.height;
  if (channels) *channels = 4;
  if (!buffer) return true;
  const bool floats =
      tex.format == TextureFormats::RGBA16F || tex.format == TextureFormats::RGBA32F;
  const uint64_t needed = uint64_t(tex.width) * uint64_t(tex.height) * (floats ? 16 : 4);
  if (bufferSize < needed) return false;
  return getTextureImage(id, 0, 0, buffer);
}

bool RenderDevice::getTextureImage(uint32_t id, int32_t slice, int32_t level, void* buffer) {
  const RDITexture& tex = _textures.getRef(id);
  const GLenum target = tex.type == GL_TEXTURE_CUBE_MAP
                            ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(slice)
                            : GL_TEXTURE_2D;
  switch (tex.format) {
    case TextureFormats::BGRA8:
    case TextureFormats::DXT1:
    case TextureFormats::DXT3:
    case TextureFormats::DXT5:
    case TextureFormats::RGBA16F:
    case TextureFormats::RGBA32F:
      break;
    default:
      return false;
  }
  useScratchTextureUnit();
  gl::glBindTexture(tex.type, tex.glObj);
  if (tex.format == TextureFormats::BGRA8)
    gl::glGetTexImage(target, level, GL_BGRA, GL_UNSIGNED_BYTE, buffer);
  else if (isCompressedFormat(tex.format))
    gl::glGetCompressedTexImage(target, level, buffer);
  else
    gl::glGetTexImage(target, level, GL_RGBA, GL_FLOAT, buffer);
  gl::glBindTexture(tex.type, 0);
  return true;
}

}  // namespace Kiln3D
