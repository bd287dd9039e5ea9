#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "kiln3d/shader_combination.h"

namespace Kiln3D {

class RenderDevice;

struct RendererCaps {
  bool highQualityRendering = false;
  bool shadows = false;
  bool limitedDriver = false;
};

struct SelectionEntry {
  uint32_t nodeHandle;
  float red;
  float green;
  float blue;
};

// The ids of the vertex layouts the renderer registers, in their order.
struct VertexLayouts {
  uint32_t posOnly = 0;
  uint32_t overlay = 0;
  uint32_t model = 0;
  uint32_t voxelModel = 0;
  uint32_t voxelModelInstanced = 0;
  uint32_t cubemitterInstanced = 0;
  uint32_t cubeBatch = 0;
  uint32_t particle = 0;
  uint32_t pos4TexColor = 0;
  uint32_t posTexColor = 0;
  uint32_t posColor = 0;
};

// The engine's one renderer: set-up, capabilities, render-context and
// uniform ids, shader combinations. Releases what it created through the
// device, which must outlive it.
class Renderer {
 public:
  // Only the default colour shader's "color" location is stored.
  static constexpr int kMaxRenderContexts = 254;
  // What a render-context name beyond the limit gets: an id no material has
  // a shader for.
  static constexpr int kNoRenderContext = kMaxRenderContexts;

  explicit Renderer(RenderDevice& device);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  bool init(int glMajor, int glMinor, bool multisampledBackBuffer, bool glLogging);
  // Either pointer may be null.
  void getCapabilities(RendererCaps* caps, bool* msaaSupported) const;
  int getRenderContextId(const std::string& name);
  int getUniformId(const std::string& name);
  // name (may be null) names the shader in compile-error records.
  bool createShaderComb(const char* name, const char* vertexShader, const char* fragmentShader,
                        ShaderCombination& combination);
  void addSelectedNode(uint32_t nodeHandle, float red, float green, float blue);
  std::vector<SelectionEntry>& selectedNodes() { return _selectedNodes; }
  // 16-byte aligned; valid until a call with a larger size.
  uint8_t* useScratchBuf(uint32_t minSize);
  void resetFrameCaches();
  void restorePixelUnpack();

  const VertexLayouts& vertexLayouts() const { return _layouts; }
  const ShaderCombination& defaultColorShader() const { return _defColorShader; }
  int32_t defaultColorLocation() const { return _defColShader_color; }
  bool shadowsEnabled() const { return _shadowsEnabled; }
  bool omniShadowsEnabled() const { return _omniShadowsEnabled; }
  uint32_t quadIndexBuffer() const { return _quadIdxBuf; }
  float currentTime() const { return _currentTime; }
  void setCurrentTime(float time) { _currentTime = time; }
  uint32_t frameId() const { return _frameID; }

  struct Primitive {
    uint32_t vertices = 0;
    uint32_t indices = 0;
  };
  Primitive cube() const { return {_vbCube, _ibCube}; }
  Primitive sphere() const { return {_vbSphere, _ibSphere}; }
  Primitive cone() const { return {_vbCone, _ibCone}; }
  uint32_t fullScreenTriangle() const { return _vbFSPoly; }

 private:
  void createPrimitives();
  void registerVertexLayouts();

  RenderDevice& _device;
  bool _initialized = false;
  std::unique_ptr<uint8_t[]> _scratchBuf;
  uint32_t _scratchBufSize = 0;
  float _currentTime = 0;
  absl::flat_hash_map<std::string, int> _uniformLookup;
  absl::flat_hash_map<std::string, int> _renderContextLookup;
  std::vector<SelectionEntry> _selectedNodes;
  std::vector<uint8_t> _overlayVerts;
  uint32_t _overlayVB = 0;
  uint32_t _frameID = 1;
  uint32_t _defShadowMap = 0;
  uint32_t _defOmniShadowMap = 0;
  uint32_t _quadIdxBuf = 0;
  uint32_t _particleVBO = 0;
  uint32_t _vbCube = 0, _ibCube = 0, _vbSphere = 0, _ibSphere = 0, _vbCone = 0, _ibCone = 0;
  uint32_t _vbFSPoly = 0, _vbFrustum = 0, _vbPoly = 0, _ibPoly = 0;
  bool _omniShadowsEnabled = false;
  bool _shadowsEnabled = false;
  // 8 voxel vertices of 44 bytes (positions only), then 36 uint32 indices.
  std::vector<uint8_t> _cubemitterCube;
  VertexLayouts _layouts;
  ShaderCombination _defColorShader;
  int32_t _defColShader_color = -1;
};

}  // namespace Kiln3D
