#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/matrix4f.h"
#include "kiln3d/shader_combination.h"

namespace Kiln3D {

class CameraNode;
class Frustum;
class LightNode;
class MaterialGroups;
class MaterialResource;
class PipelineResource;
class RenderDevice;
class Resource;
class SceneNode;
class ShaderStateResource;
struct BoundingBox;
struct DrawRecord;
struct GridItem;
struct RenderTarget;
struct InstanceSurface;
struct PipelineCommand;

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

// A render buffer's colour buffer that a pipeline stage hands to samplers of
// that name.
struct PipeSamplerBinding {
  char sampler[64];
  int32_t rbObj;
  int32_t bufIndex;
};

// A run of overlay quads drawn with one material.
struct OverlayBatch {
  CountedResourceRef<> materialRes;
  uint32_t firstVert = 0;
  uint32_t vertCount = 0;
  float colRGBA[4] = {0, 0, 0, 0};
  int32_t flags = 0;
};

// Bytes; the renderer leaves reserved alone.
struct MemoryStats {
  uint64_t nodeMemory = 0;
  uint64_t resourceMemory = 0;
  uint64_t reserved = 0;
  uint64_t sceneMemory = 0;
};

// Global uniform types of setGlobalUniform.
namespace GlobalUniformTypes {
constexpr int32_t Float = 1;
constexpr int32_t Float4 = 2;
constexpr int32_t Matrix = 3;
constexpr int32_t Float3 = 4;
constexpr int32_t MatrixArray = 5;
}  // namespace GlobalUniformTypes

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
  // 8 voxel vertices, then 36 uint32 indices.
  const std::vector<uint8_t>& cubemitterCube() const { return _cubemitterCube; }
  Primitive sphere() const { return {_vbSphere, _ibSphere}; }
  Primitive cone() const { return {_vbCone, _ibCone}; }
  uint32_t fullScreenTriangle() const { return _vbFSPoly; }

  // Materials and uniforms. A null material resets the material state and
  // returns false; a failed install changes nothing.
  bool setMaterial(MaterialResource* material, const std::string& shaderContext);
  void setShaderComb(ShaderCombination* combination);
  // Needs a bound combination.
  void commitGeneralUniforms();
  void commitGlobalUniforms();
  // type: GlobalUniformTypes; count matrices for MatrixArray.
  void setGlobalUniform(const char* name, int32_t type, const float* data, int32_t count);
  // Starts a new uniform generation.
  void setupViewMatrices(const Matrix4f& view, const Matrix4f& projection);
  ShaderCombination* currentShader() const { return _curShader; }
  MaterialResource* currentMaterial() const { return _curMaterial; }
  int32_t currentContextId() const { return _curContextId; }
  uint32_t shaderUpdateStamp() const { return _curShaderUpdateStamp; }
  const Matrix4f& viewMat() const { return _viewMat; }
  const Matrix4f& projMat() const { return _projMat; }
  const Matrix4f& viewProjMat() const { return _viewProjMat; }
  uint32_t maxAnisoMask() const { return _maxAnisoMask; }
  void setMaxAnisoMask(uint32_t mask) { _maxAnisoMask = mask; }

  // Geometry passes over the current camera's scene.
  void drawGeometry(int32_t sceneId, const std::string& shaderContext, float frustumStart,
                    float frustumEnd, int32_t lodLevel, bool cached, const Frustum* frustum);
  void drawRenderables(int32_t sceneId, const std::vector<int32_t>& cells, uint32_t filter,
                       const std::string& shaderContext, int32_t contextId, int32_t lodLevel);
  void setLodLevels(int32_t lodLevel, float farFraction, float nearFraction);
  const float* lodLevels() const { return _lodLevels; }
  void drawSelected(int32_t sceneId, const std::string& shaderContext);
  void drawFullscreenQuad(Resource* material, const std::string& shaderContext);
  // verts: vertCount overlay vertices of x, y, u, v.
  void showOverlays(const float* verts, uint32_t vertCount, const float* colRGBA,
                    MaterialResource* material, int32_t flags);
  void clearOverlays();
  void drawOverlays(const std::string& shaderContext);
  const std::vector<OverlayBatch>& overlayBatches() const { return _overlayBatches; }
  // x, y, u, v of each queued overlay vertex, batch after batch.
  const float* overlayVertices() const {
    return reinterpret_cast<const float*>(_overlayVerts.data());
  }
  void drawSphere(const Vec3f& position, float radius);
  void drawCone(float height, float radius, const Matrix4f& transformation);
  void drawFrustum(const Frustum& frustum);
  // Draws nothing for fewer than 3 or more than 32 points.
  void drawPolygon(const std::vector<Vec3f>& points);
  float biasFactor() const { return _biasFactor; }
  float biasUnits() const { return _biasUnits; }

  // One view of the camera's scene through the pipeline.
  void render(CameraNode* camera, PipelineResource* pipeline);
  // Handle 0 empties the bindings.
  void bindPipeBuffer(uint32_t renderBuffer, const std::string& sampler, int32_t bufIndex);
  const std::vector<PipeSamplerBinding>& pipeSamplerBindings() const {
    return _pipeSamplerBindings;
  }
  // stencil -1 leaves the stencil buffer.
  void clear(bool depth, bool color0, bool color1, bool color2, bool color3, float red, float green,
             float blue, float alpha, int32_t stencil);
  void finishRendering();
  void renderDebugView();
  CameraNode* currentCamera() const { return _curCamera; }

  // Lights and shadows. The callback gets the light's rectangle on screen,
  // 0 to 1.
  using LightCallback = std::function<void(LightNode& light, float x, float y, float w, float h)>;
  void iterateLights(int32_t sceneId, bool noShadows, const LightCallback& callback);
  void collectLights(int32_t sceneId, std::vector<LightNode*>& lights,
                     const std::vector<GridItem>& queryResult);
  void drawLightGeometry(int32_t sceneId, const std::string& suffix, bool noShadows,
                         int32_t forceLodLevel);
  void drawLightShapes(int32_t sceneId, bool noShadows, Resource* material);
  int32_t getShadowMapSize(const LightNode& light) const;
  void reallocateShadowBuffer();
  uint32_t cascadeBuffer() const { return _shadowRB; }
  int32_t updateShadowMaps(const std::vector<LightNode*>& lights, float nearPlane, float farPlane,
                           bool noShadows);
  void updateShadowMap(LightNode& light, const Frustum& lightFrustum, float nearPlane,
                       float farPlane, int32_t cubeFace);
  void bindShadowMap(const LightNode& light, bool skip);
  void commitLightUniforms(const LightNode& light);
  void computeTightNearFar(int32_t sceneId, float& nearPlane, float& farPlane);
  Frustum computeDirectionalFrustum(const LightNode& light, float nearPlane, float farPlane) const;
  // False when no part of the casters lies in the split's rectangle.
  static bool computeCropMatrix(const BoundingBox& casters, const Frustum& splitFrustum,
                                const Matrix4f& view, Matrix4f& crop);
  // count + 1 distances from near to far (at least near + 0.01); lambda 0
  // splits evenly, 1 geometrically.
  static void computeSplits(uint32_t count, float lambda, float nearPlane, float farPlane,
                            float* split);
  bool initialized() const { return _initialized; }

  // The end of a frame: counter, frame time, detail line, caches.
  void finalizeFrame();
  void getMemoryStats(MemoryStats* stats) const;

 private:
  void createPrimitives();
  void registerVertexLayouts();
  bool setMaterialRec(MaterialResource* material, const std::string& shaderContext);
  void applyShaderState(const ShaderStateResource& state);
  void runCommand(const PipelineCommand& command, int32_t sceneId, bool shadowsOn);
  void drawGeometryRange(int32_t sceneId, const std::string& shaderContext, int32_t contextId,
                         float start, float end, int32_t lodLevel, bool cached,
                         const Frustum* frustum);
  void drawRecords(const std::vector<DrawRecord>& records, uint32_t filter, int32_t lodLevel);
  void drawLineRecords(const std::vector<DrawRecord>& records, uint32_t filter, int32_t lodLevel);
  void drawInstances(InstanceSurface& surface, uint32_t filter, int32_t lodLevel);
  void uploadInstances(int32_t sceneId, InstanceSurface& surface, uint32_t count);
  void setRecordStreams(const DrawRecord& record);
  void restorePassOffset();
  bool wireframePass() const;
  void drawNodeRecords(int32_t sceneId, const std::vector<SceneNode*>& nodes,
                       const std::string& shaderContext, int32_t contextId);
  void drawLightVolumes();
  void drawShape(uint32_t vertices, uint32_t indices, uint32_t indexCount, uint32_t vertexCount,
                 const Matrix4f& worldMat);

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

  Matrix4f _viewMat, _viewMatInv, _projMat, _viewProjMat, _viewProjMatInv, _projectorMat;
  std::vector<PipeSamplerBinding> _pipeSamplerBindings;
  // Global uniforms by name.
  absl::flat_hash_map<std::string, float> _uniformFloats;
  absl::flat_hash_map<std::string, std::array<float, 4>> _uniformFloat4s;
  absl::flat_hash_map<std::string, std::array<float, 3>> _uniformFloat3s;
  absl::flat_hash_map<std::string, std::array<float, 16>> _uniformMatrices;
  absl::flat_hash_map<std::string, std::vector<float>> _uniformMatrixArrays;
  std::vector<OverlayBatch> _overlayBatches;
  PipelineResource* _curPipeline = nullptr;
  MaterialResource* _curMaterial = nullptr;
  int32_t _curContextId = -1;
  CameraNode* _curCamera = nullptr;
  ShaderCombination* _curShader = nullptr;
  const RenderTarget* _curRenderTarget = nullptr;
  uint32_t _curShaderUpdateStamp = 1;
  uint32_t _globalUniformStamp = 1;
  uint32_t _maxAnisoMask = 0;
  float _lodLevels[4] = {0, 0, 0, 0};
  float _biasFactor = 0, _biasUnits = 0;
  float _passOffset[2] = {0, 0};
  uint32_t _shadowRB = 0;
  // Kept from pass to pass so that gathering allocates nothing.
  std::unique_ptr<MaterialGroups> _groups;
};

}  // namespace Kiln3D
