/*
 * Brings up the render device with the resources that drawing shares, and later hands out ids,
 * shader combinations and scratch memory. init comes first: it reads the device's capabilities,
 * settles which shadows are on, registers the vertex layouts, compiles the default colour shader
 * and creates the default shadow maps and primitive buffers. The destructor gives these objects
 * back, so the device has to outlive the renderer. Context and uniform names map to small
 * integers, given out in order of first use.
 */
#include "kiln3d/renderer.h"

#include <cstring>
#include <limits>

#include "kiln3d/assert_files.h"
#include "kiln3d/driver_quality.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/material_groups.h"
#include "kiln3d/modules.h"
#include "kiln3d/primitives.h"
#include "kiln3d/render_device.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {

namespace {

// With DRAW_SKINNED each vertex follows a single bone: boneIndex arrives as a float attribute and
// is cut to an int, so it must stay within 0 to 47. modelScale applies to the position before any
// matrix.
const char* const kDefaultColorVS = R"(uniform mat4 viewProjMat;
uniform mat4 worldMat;
uniform float modelScale;
attribute vec3 vertPos;
#ifdef DRAW_SKINNED
attribute float boneIndex;
uniform mat4 bones[48];
#endif
void main() {
#ifdef DRAW_SKINNED
  mat4 finalMat = worldMat * bones[int(boneIndex)];
#else
  mat4 finalMat = worldMat;
#endif
  gl_Position = viewProjMat * finalMat * vec4(vertPos * modelScale, 1.0);
}
)";

const char* const kDefaultColorFS = R"(uniform vec4 color;
void main() {
  gl_FragColor = color;
}
)";

constexpr uint32_t kOverlayBytes = 1024 * 1024;
constexpr uint32_t kScratchBytes = 4 * 1024 * 1024;
// Matches the voxel layout below: its last per-vertex attribute, color, starts at byte 28 and
// takes four floats, 28 + 16 = 44.
constexpr size_t kVoxelVertexBytes = 44;

template <typename T>
uint32_t ByteSize(const std::vector<T>& values) {
  return static_cast<uint32_t>(values.size() * sizeof(T));
}

}  // namespace

Renderer::Renderer(RenderDevice& device)
    : _device(device), _groups(std::make_unique<MaterialGroups>()) {}

Renderer::~Renderer() {
  clearOverlays();
  for (uint32_t buffer : {_quadIdxBuf, _particleVBO, _overlayVB, _vbCube, _ibCube, _vbSphere,
                          _ibSphere, _vbCone, _ibCone, _vbFSPoly, _vbFrustum, _vbPoly, _ibPoly})
    _device.destroyBuffer(buffer);
  if (_shadowRB != 0) _device.destroyRenderBuffer(_shadowRB);
  _device.destroyTexture(_defShadowMap);
  _device.destroyTexture(_defOmniShadowMap);
  _device.destroyShader(_defColorShader.shaderObj);
}

// Each entry gives attribute name, stream, component count and byte offset. Stream 3 of the model
// layout is interleaved: texCoords0 at 0, joints at 8, weights at 24, texCoords1 at 40, 48 bytes
// in all. The counts passed at registration are written by hand and must follow the arrays.
void Renderer::registerVertexLayouts() {
  using A = RDIVertexLayoutAttrib;
  const A posOnly[] = {{"vertPos", 0, 3, 0}};
  const A overlay[] = {{"vertPos", 0, 2, 0}, {"texCoords0", 0, 2, 8}};
  const A model[] = {{"vertPos", 0, 3, 0},    {"normal", 1, 3, 0},   {"tangent", 2, 4, 0},
                     {"joints", 3, 4, 8},     {"weights", 3, 4, 24}, {"texCoords0", 3, 2, 0},
                     {"texCoords1", 3, 2, 40}};
  const A voxel[] = {{"vertPos", 0, 3, 0},
                     {"boneIndex", 0, 1, 12},
                     {"normal", 0, 3, 16},
                     {"color", 0, 4, 28},
                     {"transform", 1, 16, 0}};
  // Divisor 0 steps an attribute per vertex, 1 once per instance; here only the transform matrix
  // does the latter. The numbers pair with the entries of the array above, in order.
  const int32_t voxelDivisors[] = {0, 0, 0, 0, 1};
  const A cubemitter[] = {
      {"vertPos", 0, 3, 0}, {"particleWorldMatrix", 1, 16, 0}, {"cubeColor", 2, 4, 0}};
  const int32_t cubemitterDivisors[] = {0, 1, 1};
  const A cubeBatch[] = {{"vertPos", 0, 3, 0}, {"parIdx", 1, 1, 0}};
  const A particle[] = {{"texCoords0", 0, 2, 0}, {"parIdx", 0, 1, 8}};
  const A pos4TexColor[] = {{"vertPos", 0, 4, 0}, {"texCoords0", 0, 2, 16}, {"color", 0, 4, 24}};
  const A posTexColor[] = {{"vertPos", 0, 3, 0}, {"texCoords0", 0, 2, 12}, {"color", 0, 4, 20}};
  const A posColor[] = {{"vertPos", 0, 3, 0}, {"color", 0, 4, 12}};

  _layouts.posOnly = _device.registerVertexLayout(1, posOnly);
  _layouts.overlay = _device.registerVertexLayout(2, overlay);
  _layouts.model = _device.registerVertexLayout(7, model);
  // Both voxel layouts read one array: a count of 4 stops before transform, a count of 5 takes it
  // in. transform therefore has to stay last.
  _layouts.voxelModel = _device.registerVertexLayout(4, voxel);
  _layouts.voxelModelInstanced = _device.registerVertexLayoutInstanced(5, voxel, voxelDivisors);
  _layouts.cubemitterInstanced =
      _device.registerVertexLayoutInstanced(3, cubemitter, cubemitterDivisors);
  _layouts.cubeBatch = _device.registerVertexLayout(2, cubeBatch);
  _layouts.particle = _device.registerVertexLayout(2, particle);
  _layouts.pos4TexColor = _device.registerVertexLayout(3, pos4TexColor);
  _layouts.posTexColor = _device.registerVertexLayout(3, posTexColor);
  _layouts.posColor = _device.registerVertexLayout(2, posColor);
}

bool Renderer::init(int glMajor, int glMinor, bool multisampledBackBuffer, bool glLogging) {
  // A second engine start on a running renderer would register the layouts
  // and make the shared buffers again.
  if (_initialized) return true;
  if (!_device.init(glMajor, glMinor, multisampledBackBuffer, glLogging)) return false;
  EngineLog& log = Modules::log();
  const DeviceCaps& caps = _device.caps();

  _shadowsEnabled = !(caps.vendor == Vendors::Intel && caps.glVersion < 30);
  _omniShadowsEnabled = _shadowsEnabled && caps.texFloat;
  if (!_shadowsEnabled) log.writeWarning("Renderer: disabling shadows.");
  if (!_omniShadowsEnabled) log.writeWarning("Renderer: disabling omni-directional shadows.");
  if (!caps.texFloat) log.writeWarning("Renderer: No floating point texture support available");
  if (!caps.texNPOT) log.writeWarning("Renderer: No non-Power-of-two texture support available");
  if (!caps.rtMultisampling)
    log.writeWarning("Renderer: No multisampling for render targets available");

  registerVertexLayouts();

  if (!createShaderComb(nullptr, kDefaultColorVS, kDefaultColorFS, _defColorShader)) {
    log.writeError("Failed to compile default shaders");
    return false;
  }
  _defColShader_color = _device.getShaderConstLoc(_defColorShader.shaderObj, "color");

  // Depth 1.0 in the device's upload format for depth: packed with the
  // stencil byte, or float. Float ones read as packed give about 0.25 and
  // shadow most of what the default map should light.
  uint32_t farthestDepth[16];
  const float one = 1.0f;
  // Takes the bit pattern of 1.0f, 0x3F800000. Read as packed depth, its upper 24 bits are
  // 0x3F8000 of 0xFFFFFF, about 0.248; packed 1.0 is 0xFFFFFF00, with all depth bits set and
  // stencil 0.
  uint32_t oneBits = 0;
  std::memcpy(&oneBits, &one, sizeof oneBits);
  std::fill(std::begin(farthestDepth), std::end(farthestDepth),
            _device.depthFormat() == GL_DEPTH24_STENCIL8 ? 0xFFFFFF00u : oneBits);
  _defShadowMap = _device.createTexture(GL_TEXTURE_2D, 4, 4, 1, TextureFormats::DEPTH, false, false,
                                        false, false);
  // The 16 words are exactly the 4 by 4 texels, so texture size and array must change together.
  _device.uploadTextureData(_defShadowMap, 0, 0, farthestDepth);
  // Omni shadows are off without float textures, and a float upload there
  // would only raise a driver error.
  if (caps.texFloat) {
    float farthest[16];
    std::fill(std::begin(farthest), std::end(farthest), std::numeric_limits<float>::max());
    _defOmniShadowMap = _device.createTexture(GL_TEXTURE_CUBE_MAP, 4, 4, 1, TextureFormats::R32F,
                                              false, false, false, false);
    for (int face = 0; face < 6; ++face)
      _device.uploadTextureData(_defOmniShadowMap, face, 0, farthest);
  }

  const std::vector<uint16_t> quads = quadIndices();
  _quadIdxBuf = _device.createIndexBuffer(ByteSize(quads), quads.data());

  // Holds eight vertices of 44 bytes and then the cube's indices, which therefore start at byte
  // 352. Bytes of a vertex that its corner does not write stay zero from this assign.
  _cubemitterCube.assign(8 * kVoxelVertexBytes + sizeof kCubeIndices, 0);
  for (int corner = 0; corner < 8; ++corner)
    std::memcpy(&_cubemitterCube[corner * kVoxelVertexBytes], kCubemitterCorners[corner],
                sizeof kCubemitterCorners[corner]);
  std::memcpy(&_cubemitterCube[8 * kVoxelVertexBytes], kCubeIndices, sizeof kCubeIndices);

  const std::vector<float> particles = particleVertices();
  _particleVBO = _device.createVertexBuffer(ByteSize(particles), GL_STREAM_DRAW, particles.data());

  _overlayVerts.assign(kOverlayBytes, 0);
  _overlayVB = _device.createVertexBuffer(kOverlayBytes, GL_STREAM_DRAW, nullptr);

  createPrimitives();
  useScratchBuf(kScratchBytes);
  _device.resetStates();

  veldrin::perfmon::Timer* timer = Modules::stats().getTimer(105);
  KILN3D_ASSERT(timer != 0x0, kRendererFile);
  // A missing timer is reported but does not make init fail.
  if (timer) timer->Start();
  // Set last, so that a start that failed above does not pass for a finished one on the next call.
  _initialized = true;
  return true;
}

void Renderer::createPrimitives() {
  const Mesh cube = unitCube();
  _vbCube =
      _device.createVertexBuffer(ByteSize(cube.positions), GL_STATIC_DRAW, cube.positions.data());
  _ibCube = _device.createIndexBuffer(ByteSize(cube.indices), cube.indices.data());
  _vbFrustum = _device.createVertexBuffer(96, GL_STREAM_DRAW, nullptr);
  _vbPoly = _device.createVertexBuffer(384, GL_STREAM_DRAW, nullptr);
  std::vector<uint16_t> fan = polygonFanIndices();
  // resize appends zeros, so the padding indices all name vertex 0 and cover no area. A list
  // longer than 96 would be cut off here.
  fan.resize(96);  // the buffer is 192 bytes; the last triangle is degenerate
  _ibPoly = _device.createIndexBuffer(ByteSize(fan), fan.data());
  const Mesh sphere = unitSphere();
  _vbSphere = _device.createVertexBuffer(ByteSize(sphere.positions), GL_STREAM_DRAW,
                                         sphere.positions.data());
  _ibSphere = _device.createIndexBuffer(ByteSize(sphere.indices), sphere.indices.data());
  const Mesh cone = unitCone();
  _vbCone =
      _device.createVertexBuffer(ByteSize(cone.positions), GL_STREAM_DRAW, cone.positions.data());
  _ibCone = _device.createIndexBuffer(ByteSize(cone.indices), cone.indices.data());
  const std::vector<float> triangle = Kiln3D::fullScreenTriangle();
  _vbFSPoly = _device.createVertexBuffer(ByteSize(triangle), GL_STREAM_DRAW, triangle.data());
}

// Either pointer may be null when that answer is not wanted. The shadows flag is the decision made
// by init, so ask after it.
void Renderer::getCapabilities(RendererCaps* caps, bool* msaaSupported) const {
  const DeviceCaps& device = _device.caps();
  if (caps) {
    const DriverQuality quality =
        judgeDriver(device.vendorStr, device.versionStr, device.glVersion, _device.depthFormat());
    caps->highQualityRendering = quality.highQualityRendering;
    caps->limitedDriver = quality.limitedDriver;
    caps->shadows = _shadowsEnabled;
  }
  if (msaaSupported) *msaaSupported = device.rtMultisampling;
}

// Known names are answered before the limit is checked, so a full table still serves them. Ids are
// the table size before the insert: the fourth name gets 3. A refused name is not stored.
int Renderer::getRenderContextId(const std::string& name) {
  const auto found = _renderContextLookup.find(name);
  if (found != _renderContextLookup.end()) return found->second;
  if (_renderContextLookup.size() >= kMaxRenderContexts) {
    Modules::log().writeError("Too many render contexts: '%s' gets none", name.c_str());
    return kNoRenderContext;
  }
  const int id = static_cast<int>(_renderContextLookup.size());
  _renderContextLookup.emplace(name, id);
  return id;
}

int Renderer::getUniformId(const std::string& name) {
  // The size is read before the insert, so with two names known a new one gets 2. For a known name
  // emplace changes nothing and the stored id is returned.
  const auto [entry, added] = _uniformLookup.emplace(name, static_cast<int>(_uniformLookup.size()));
  return entry->second;
}

bool Renderer::createShaderComb(const char* name, const char* vertexShader,
                                const char* fragmentShader, ShaderCombination& combination) {
  const uint32_t shader = _device.createShader(name, vertexShader, fragmentShader);
  if (shader == 0) return false;
  combination.shaderObj = shader;
  // Samplers are set on the shader in use, so this comes before setShaderSampler. The shader is
  // still set when the method returns.
  _device.setShader(shader);
  const int32_t shadowMap = _device.getShaderSamplerLoc(shader, "shadowMap");
  if (shadowMap != -1) _device.setShaderSampler(shadowMap, 12);
// Expanded for the entries of the .def file; a new entry there needs a matching uni_ field in
// ShaderCombination. The table below copies some of these fields, so it must follow the include.
#define KILN3D_ENGINE_UNIFORM(member, text) \
  combination.uni_##member = _device.getShaderConstLoc(shader, text);
#include "kiln3d/engine_uniforms.def"
  const std::pair<const char*, int32_t> byId[] = {
      {"worldMat", combination.uni_worldMat},
      {"cubeBatchTransformArray", combination.uni_cubeBatchTransformArray},
      {"cubeBatchColorArray", combination.uni_cubeBatchColorArray},
      {"bones", combination.uni_bones},
      {"modelScale", combination.uni_modelScale}};
  for (const auto& [uniform, location] : byId)
    combination.uniformLocsById[getUniformId(uniform)] = location;
  return true;
}

// The first colour stays: a repeated call for a selected node changes nothing.
void Renderer::addSelectedNode(uint32_t nodeHandle, float red, float green, float blue) {
  for (const SelectionEntry& entry : _selectedNodes) {
    if (entry.nodeHandle == nodeHandle) return;
  }
  _selectedNodes.push_back({nodeHandle, red, green, blue});
}

// Returns a 16-byte aligned buffer of at least minSize bytes. Growing frees the old memory first,
// so its contents are lost and pointers from earlier calls become invalid.
uint8_t* Renderer::useScratchBuf(uint32_t minSize) {
  if (_scratchBufSize < minSize) {
    _scratchBuf.reset();
    _scratchBuf = std::make_unique<uint8_t[]>(size_t{minSize} + 15);
    _scratchBufSize = minSize;
  }
  const auto address = reinterpret_cast<uintptr_t>(_scratchBuf.get());
  // An address 8 past a boundary moves up by 8; an aligned one gives 16 % 16 = 0. The shift is at
  // most 15, which the 15 extra bytes allocated above cover.
  return _scratchBuf.get() + ((16 - address % 16) % 16);
}

// Without a scene manager only the stream buffers are reset.
void Renderer::resetFrameCaches() {
  _device.resetStreamBuffers();
  // The scenes' query answers last one frame too.
  if (SceneManager* scenes = Modules::sceneManIfCreated()) scenes->clearQueryCaches();
}

void Renderer::restorePixelUnpack() { _device.resetUnpackAlignment(); }

}  // namespace Kiln3D
