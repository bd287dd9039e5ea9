#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "kiln3d/debug_capture.h"
#include "kiln3d/gl_loader.h"
#include "kiln3d/rdi_objects.h"
#include "kiln3d/stat_manager.h"

namespace Kiln3D {

namespace Vendors {
constexpr int32_t ATI = 0;
constexpr int32_t NVIDIA = 1;
constexpr int32_t Intel = 2;
constexpr int32_t Other = 3;
}  // namespace Vendors

struct DeviceCaps {
  bool texFloat = false;
  bool texNPOT = false;
  bool rtMultisampling = false;
  bool instancing = false;
  bool pinnedMemory = false;
  int32_t maxTexSize = 0;
  int32_t vendor = Vendors::Other;
  int32_t glVersion = 0;
  const char* vendorStr = nullptr;
  const char* rendererStr = nullptr;
  const char* versionStr = nullptr;
};

struct RDIBuffer {
  GLenum type = 0;
  GLuint glObj = 0;
  uint32_t size = 0;
  GLenum usage = 0;
};

struct RDITexture {
  GLuint glObj = 0;
  GLenum glFmt = 0;
  GLenum type = 0;
  int32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 1;
  uint64_t memSize = 0;
  uint32_t samplerState = 0;
  bool sRGB = false;
  bool hasMips = false;
  bool genMips = false;
};

struct RDIVertexLayoutAttrib {
  std::string semanticName;
  uint32_t vbSlot = 0;
  uint32_t size = 0;  // floats: 1-4, or 16 for a 4x4 matrix
  uint32_t offset = 0;
};

constexpr int kMaxVertexLayouts = 16;
constexpr int kMaxLayoutAttribs = 16;
constexpr int kTextureSlots = 16;
constexpr int kVertexBufferSlots = 16;

struct RDIVertexLayout {
  uint32_t numAttribs = 0;
  RDIVertexLayoutAttrib attribs[kMaxLayoutAttribs];
  int32_t divisors[kMaxLayoutAttribs] = {};
};

struct RDIInputLayout {
  int8_t attribIndices[kMaxLayoutAttribs];
};

struct RDIShader {
  GLuint oglProgramObj = 0;
  RDIInputLayout inputLayouts[kMaxVertexLayouts];
};

struct RDIRenderBuffer {
  bool isCube = false;
  bool borrowedDepth = false;
  bool borrowedColor[4] = {};
  GLuint fbo = 0;
  GLuint fboMS = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t samples = 0;
  uint32_t depthTex = 0;
  uint32_t colTexs[4] = {};
};

// Where a render buffer's texture comes from: bufferIndex -1 asks for a new
// one; otherwise the colour texture of that index (for the depth entry: the
// depth texture) of renderBuffer.
struct RenderBufferAttachment {
  uint32_t renderBuffer = 0;
  int32_t bufferIndex = -1;
};

namespace PendingBits {
constexpr uint32_t Viewport = 1;
constexpr uint32_t IndexBuffer = 2;
constexpr uint32_t VertexLayout = 4;
constexpr uint32_t Textures = 8;
constexpr uint32_t Scissor = 16;
constexpr uint32_t All = 0xFFFFFFFFu;
}  // namespace PendingBits

namespace ClearFlags {
constexpr uint32_t Color = 1;
constexpr uint32_t Depth = 2;
constexpr uint32_t Stencil = 4;
}  // namespace ClearFlags

// The engine's only layer over OpenGL. Every GPU object is known elsewhere
// by its device id. Runs on the thread that owns the context. Destroying the
// device frees its tables, not the GL objects they name: their owners
// destroy those first.
class RenderDevice : public DeviceStatsSource {
 public:
  RenderDevice();
  ~RenderDevice() override;
  RenderDevice(const RenderDevice&) = delete;
  RenderDevice& operator=(const RenderDevice&) = delete;

  virtual bool init(int glMajor, int glMinor, bool multisampledBackBuffer, bool glLogging);

  static int32_t detectVendor(const char* vendor);
  bool getBaseOffset(float* factor, float* units) const;
  void setBaseOffset(float factor, float units);
  void getPolygonOffset(float* factor, float* units) const;
  void resetUnpackAlignment();

  uint64_t textureMemoryBytes() const override { return _textureMem; }
  uint64_t bufferMemoryBytes() const override { return _bufferMem; }
  float availableGpuMemoryMiB() const override;

  // Buffers (sizes in bytes).
  uint32_t createVertexBuffer(uint32_t size, GLenum usage, const void* data);
  uint32_t createIndexBuffer(uint32_t size, const void* data);
  uint32_t createPixelBuffer(GLenum target, uint32_t size, const void* data);
  void destroyBuffer(uint32_t id);
  void updateBufferData(uint32_t id, uint32_t offset, uint32_t size, const void* data);
  void updateBufferDataGrow(uint32_t id, uint32_t offset, uint32_t size, const void* data);
  void* mapBuffer(uint32_t id, bool discard);
  void unmapBuffer(uint32_t id);
  // Rectangles of an image of rows of `pitch` bytes: from each rectangle's
  // `rows` rows starting at `row`, `bytes` bytes from `offset` in the row.
  struct BufferRect {
    uint32_t offset, bytes, row, rows;
  };
  // Writes only the rectangles of `data` (laid out as the buffer) into the
  // buffer; the rest of it keeps its contents.
  void updateBufferRects(uint32_t id, const void* data, uint32_t pitch, const BufferRect* rects,
                         size_t count);
  uint32_t acquireStreamBuffer(uint32_t size);
  void resetStreamBuffers();
  GLuint getBufferGLObj(uint32_t id) { return _buffers.getRef(id).glObj; }
  uint32_t getBufferSize(uint32_t id) { return _buffers.getRef(id).size; }

  // Textures.
  uint32_t createTexture(GLenum type, int32_t width, int32_t height, int32_t depth, int32_t format,
                         bool hasMips, bool genMips, bool compress, bool sRGB);
  void uploadTextureData(uint32_t id, int32_t slice, int32_t mipLevel, const void* pixels);
  void destroyTexture(uint32_t id);
  // A rectangle of a 2-D texture from the pixel buffer that holds the whole
  // texture, row after row.
  void copyPixelBufferToTexture(uint32_t texture, uint32_t pixelBuffer, int32_t xOffset,
                                int32_t yOffset, int32_t width, int32_t height);
  bool getTextureData(uint32_t id, int32_t* width, int32_t* height, int32_t* channels, void* buffer,
                      uint64_t bufferSize);
  bool getTextureImage(uint32_t id, int32_t slice, int32_t level, void* buffer);
  const RDITexture& getTexture(uint32_t id) { return _textures.getRef(id); }

  // Shaders.
  uint32_t createShader(const char* name, const char* vertexSource, const char* fragmentSource);
  void destroyShader(uint32_t id);
  void setShader(uint32_t id);
  int32_t getShaderConstLoc(uint32_t id, const char* name);
  int32_t getShaderSamplerLoc(uint32_t id, const char* name);
  // type 0-3: 1 to 4 floats; 4: 4x4 matrix; 5: 3x3 matrix.
  void setShaderConst(int32_t location, int32_t type, const float* values, int32_t count);
  void setShaderSampler(int32_t location, int32_t unit);
  int32_t getShaderBinary(uint32_t id, void* buffer, int32_t bufferSize);
  const RDIShader& getShader(uint32_t id) { return _shaders.getRef(id); }
  uint32_t getCurrentShader() const { return _curShaderId; }

  // Render buffers. Buffer index 0-3 is a colour buffer, 32 the depth buffer.
  uint32_t createRenderBuffer(uint32_t width, uint32_t height, int32_t format, bool depth,
                              uint32_t numColBufs, uint32_t samples, uint32_t mipLevels, bool cube);
  uint32_t createRenderBufferWithAttachments(
      uint32_t width, uint32_t height, int32_t format, bool depth, uint32_t numColBufs,
      uint32_t samples, uint32_t mipLevels, bool cube,
      const std::vector<RenderBufferAttachment>& attachments);
  void destroyRenderBuffer(uint32_t id);
  void setRenderBuffer(uint32_t id, GLenum cubeFace = GL_TEXTURE_CUBE_MAP_POSITIVE_X);
  uint32_t getRenderBufferTex(uint32_t id, uint32_t bufferIndex);
  bool getRenderBufferData(uint32_t id, int32_t bufferIndex, int32_t* width, int32_t* height,
                           int32_t* components, float* buffer, uint64_t bufferSize);
  void setOutputBufferIndex(int32_t index) { _outputBufferIndex = index; }
  const RDIRenderBuffer& getRenderBuffer(uint32_t id) { return _renderBuffers.getRef(id); }

  // Vertex layouts and the deferred state cache.
  uint32_t registerVertexLayout(uint32_t numAttribs, const RDIVertexLayoutAttrib* attribs);
  uint32_t registerVertexLayoutInstanced(uint32_t numAttribs, const RDIVertexLayoutAttrib* attribs,
                                         const int32_t* divisors);
  void setVertexLayout(uint32_t id);
  void setVertexBuffer(uint32_t slot, uint32_t buffer, uint32_t offset, uint32_t stride);
  void setIndexBuffer(uint32_t buffer, GLenum format);
  void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);
  void setScissorRect(int32_t x, int32_t y, int32_t width, int32_t height);
  void setTexture(uint32_t slot, uint32_t texture, uint16_t samplerState);
  bool commitStates(uint32_t filter = PendingBits::All);
  void resetStates();
  void setPolygonOffset(float factor, float units);
  uint32_t getPendingMask() const { return _pendingMask; }

  // Draws (flags: ClearFlags).
  void clear(uint32_t flags, const float* color, float depth, int32_t stencil);
  void draw(GLenum primitive, uint32_t firstVertex, uint32_t vertexCount);
  void drawIndexed(GLenum primitive, uint32_t firstIndex, uint32_t indexCount, uint32_t firstVertex,
                   uint32_t vertexCount);
  void drawIndexedInstanced(GLenum primitive, uint32_t indexCount, uint32_t firstIndex,
                            uint32_t instanceCount);

  // Occlusion queries.
  uint32_t createOcclusionQuery();
  void destroyQuery(uint32_t query);
  void beginQuery(uint32_t query);
  void endQuery(uint32_t query);
  uint32_t getQueryResult(uint32_t query);

  DebugCapture& debugCapture() { return _debugCapture; }
  const DebugCapture& debugCapture() const { return _debugCapture; }
  const DeviceCaps& caps() const { return _caps; }
  // From now on the device reports no instancing, as an old driver would;
  // nodes already attached keep their drawing path.
  void forceNoInstancing(bool on);
  GLenum depthFormat() const { return _depthFormat; }
  int32_t fbWidth() const { return _fbWidth; }
  int32_t fbHeight() const { return _fbHeight; }
  uint32_t currentRenderBuffer() const { return _curRendBuf; }
  int32_t viewportX() const { return _vpX; }
  int32_t viewportY() const { return _vpY; }
  int32_t viewportWidth() const { return _vpWidth; }
  int32_t viewportHeight() const { return _vpHeight; }

  // Whether operations look for GL errors and log allocations.
  static bool glLogging();

 private:
  struct VertexBufferSlot {
    GLuint glObj = 0;
    uint32_t offset = 0;
    uint32_t stride = 0;
  };
  struct TextureSlot {
    uint32_t texture = 0;
    uint16_t samplerState = 0;
  };
  struct LayoutBinding {
    uint8_t columns;
    uint8_t components;
    uint8_t vbSlot;
    int8_t offset;
    uint8_t location;
    uint8_t divisor;
  };
  struct StreamClass {
    int32_t used = 0;
    std::vector<uint32_t> buffers;
  };

  uint32_t createBuffer(GLenum target, uint32_t size, const void* data, GLenum usage,
                        const char* errorText);
  void applySamplerState(RDITexture& texture);
  void unbindBuffer(GLenum target);
  // Texture work outside the cache binds on unit 15 (or the active unit).
  void useScratchTextureUnit();
  void forgetTextureBindings();
  bool applyVertexLayout();
  void reportShaderLog(GLuint object, int kind, const char* name, const char* vertexSource,
                       const char* fragmentSource);
  bool probeDepthFormat();

  DeviceCaps _caps;
  bool _noInstancing = false;
  GLenum _depthFormat = GL_DEPTH24_STENCIL8;
  int32_t _vpX = 0, _vpY = 0, _vpWidth = 320, _vpHeight = 240;
  int32_t _scX = 0, _scY = 0, _scWidth = 320, _scHeight = 240;
  int32_t _fbWidth = 0, _fbHeight = 0;
  uint32_t _curRendBuf = 0;
  int32_t _outputBufferIndex = 0;
  uint64_t _textureMem = 0;
  uint64_t _bufferMem = 0;
  float _baseOffsetFactor = 0, _baseOffsetUnits = 0;
  bool _multisampledBackBuffer = false;
  float _polyOffsetFactor = 0, _polyOffsetUnits = 0;

  uint32_t _numVertexLayouts = 0;
  RDIVertexLayout _vertexLayouts[kMaxVertexLayouts];

  RDIObjects<RDIBuffer> _buffers;
  RDIObjects<RDITexture> _textures;
  RDIObjects<RDIShader> _shaders;
  RDIObjects<RDIRenderBuffer> _renderBuffers;
  absl::flat_hash_map<uint32_t, StreamClass> _streamBuffers;

  VertexBufferSlot _vertBufSlots[kVertexBufferSlots];
  TextureSlot _texSlots[kTextureSlots];
  // What each unit has bound as far as the cache knows (kUnknownTexture:
  // something outside the cache bound there), and the active unit.
  static constexpr uint32_t kUnknownTexture = 0xFFFFFFFFu;
  uint32_t _boundTextures[kTextureSlots];
  uint32_t _activeUnit = kUnknownTexture;
  uint32_t _curShaderId = 0;
  uint32_t _curVertLayout = 0, _newVertLayout = 0;
  GLuint _curIndexBuf = 0, _newIndexBuf = 0;
  GLenum _indexFormat = GL_UNSIGNED_SHORT;
  uint32_t _pendingMask = 0;

  uint32_t _bindingShader = 0;
  uint32_t _bindingLayout = 0;
  uint32_t _bindingMask = 0;
  uint32_t _bindingCount = 0;
  LayoutBinding _bindings[kMaxLayoutAttribs];

  DebugCapture _debugCapture;
  std::thread::id _contextThread;
  bool _debugCallbackInstalled = false;
};

}  // namespace Kiln3D
