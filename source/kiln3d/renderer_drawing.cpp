// The renderer's geometry passes, instancing, selection, quads, overlays and
// built-in shapes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "kiln3d/assert_files.h"
#include "kiln3d/camera_node.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/geometry_slices.h"
#include "kiln3d/material_groups.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/stat_manager.h"

namespace Kiln3D {

namespace {

// Type code that setShaderConst gets for a 4x4 matrix. It belongs to the device's numbering, not
// to GlobalUniformTypes, where Matrix is 3.
constexpr int32_t kMatrixConst = 4;
// Four floats, x, y, u and v. The copy into _overlayVerts, the upload and the stream stride all
// depend on this size.
constexpr uint32_t kOverlayVertexBytes = 16;
// Overlays are drawn with 16-bit indices, so 65535 is the highest vertex they can reach.
// showOverlays checks against this limit before it writes, so _overlayVerts and the overlay vertex
// buffer must each hold 65536 * 16 bytes.
constexpr uint32_t kMaxOverlayVertices = 65536;

// Draw ranges are looked up at index 0 or 1, so a level of 3 reads entry 1 and a level of -1 reads
// entry 0.
int32_t lodIndex(int32_t lodLevel) { return std::clamp(lodLevel, 0, 1); }

// Any format other than GL_UNSIGNED_INT is counted as 16-bit.
uint32_t indexBytes(GLenum format) { return format == GL_UNSIGNED_INT ? 4 : 2; }

// The record's range at a LOD, cut to what its index buffer holds.
struct IndexRange {
  // Counted in indices, not bytes.
  uint32_t first = 0;
  uint32_t count = 0;
  // Vertex range that goes along with the indexed draw. It comes from the record as it is and
  // isn't checked against the vertex buffers.
  uint32_t firstVertex = 0;
  uint32_t vertexCount = 0;
};

// Example: a 600-byte buffer of 16-bit indices holds 300. A record that starts at 240 and asks for
// 90 gets first 240 and count 60; one that starts at 400 gets count 0. lod must come from lodIndex
// or be 0 or 1.
IndexRange indexRange(RenderDevice& device, const DrawRecord& record, int32_t lod) {
  IndexRange range;
  // An unset range stays all zero, and callers take a count of 0 as nothing to draw.
  if (record.firstIndex[lod] < 0 || record.indexCount[lod] <= 0) return range;
  // Without an index buffer nothing is available, so the count below becomes 0.
  const uint32_t available = record.indexBuffer != 0 ? device.getBufferSize(record.indexBuffer) /
                                                           indexBytes(record.indexFormat)
                                                     : 0;
  range.first = std::min(static_cast<uint32_t>(record.firstIndex[lod]), available);
  // first was already cut to available, so this unsigned subtraction can't wrap.
  range.count = std::min(static_cast<uint32_t>(record.indexCount[lod]), available - range.first);
  const int32_t firstVertex = std::max(record.firstVertex[lod], 0);
  range.firstVertex = static_cast<uint32_t>(firstVertex);
  // lastVertex is inclusive: 10 to 25 gives 16 vertices. A last vertex before the first gives 0
  // instead of a huge unsigned number.
  range.vertexCount = static_cast<uint32_t>(std::max(record.lastVertex[lod] - firstVertex + 1, 0));
  return range;
}

// Uploads at most three of the record's own uniforms. It runs after setMaterial and
// commitGeneralUniforms, because the values go to the shader bound at that moment.
void setRecordUniforms(RenderDevice& device, const DrawRecord& record) {
  const int count = std::min<int>(record.uniformCount, 3);
  for (int i = 0; i < count; ++i) {
    const RecordUniform& u = record.uniforms[i];
    if (u.location == -1 || !u.data) continue;
    // Just the low byte of type reaches the device as the type code; higher bits are dropped.
    device.setShaderConst(u.location, u.type & 0xFF, static_cast<const float*>(u.data), u.count);
  }
}

}  // namespace

// The debug view takes precedence: with both modes on, passes are filled.
bool Renderer::wireframePass() const {
  const EngineConfig& config = Modules::config();
  return config.wireframeMode && !config.debugViewMode;
}

// Derives the four LOD distances from the camera's near and far planes. Without a camera the
// previous distances stay in force.
void Renderer::setLodLevels(int32_t lodLevel, float farFraction, float nearFraction) {
  if (!_curCamera) return;
  const std::array<float, 4> levels = lodLevelsFor(
      lodLevel, _curCamera->getParamF(CameraNodeParams::NearPlaneF, 0),
      _curCamera->getParamF(CameraNodeParams::FarPlaneF, 0), farFraction, nearFraction);
  std::copy(levels.begin(), levels.end(), _lodLevels);
}

// Cuts the requested part of the view into at most two slices, each with its own LOD, and draws
// them one after the other. The bias travels to drawRenderables through _biasFactor and
// _biasUnits, not as an argument, so it has to be set before each slice is drawn.
void Renderer::drawGeometry(int32_t sceneId, const std::string& shaderContext, float frustumStart,
                            float frustumEnd, int32_t lodLevel, bool cached,
                            const Frustum* frustum) {
  LOG(kiln.renderer, 5) << "drawing geometry (shader:" << shaderContext << " lod:" << lodLevel
                        << ")";
  const int32_t contextId = getRenderContextId(shaderContext);
  std::array<GeometrySlice, 2> slices;
  const int32_t count = planGeometrySlices(lodLevel, frustumStart, frustumEnd, slices);
  for (int32_t i = 0; i < count; ++i) {
    const GeometrySlice& slice = slices[i];
    _biasFactor = 0.0f;
    _biasUnits = slice.biased ? kLodBiasUnits : 0.0f;
    drawGeometryRange(sceneId, shaderContext, contextId, slice.start, slice.end, slice.lod, cached,
                      frustum);
  }
  // Cleared so that a later pass calling drawRenderables directly doesn't inherit the last slice's
  // bias.
  _biasFactor = 0.0f;
  _biasUnits = 0.0f;
}

// Finds the grid cells that the slice's frustum touches and draws their surfaces. The frustum
// decides just which cells are drawn; the view and projection matrices are the camera's in either
// case.
void Renderer::drawGeometryRange(int32_t sceneId, const std::string& shaderContext,
                                 int32_t contextId, float start, float end, int32_t lodLevel,
                                 bool cached, const Frustum* frustum) {
  if (!_curCamera) return;
  Scene* scene = Modules::sceneMan().getScene(sceneId);
  if (!scene) return;
  setLodLevels(lodLevel, kLodFarFraction, kLodNearFraction);
  Frustum sliceFrustum = _curCamera->getFrustum();
  // A frustum from the caller wins over start and end, which are then ignored. With neither, the
  // range 0 to 1 uses the camera's own frustum unchanged.
  if (frustum) {
    sliceFrustum = *frustum;
  } else if (start != 0.0f || end != 1.0f) {
    const float nearPlane = _curCamera->getParamF(CameraNodeParams::NearPlaneF, 0);
    const float farPlane = _curCamera->getParamF(CameraNodeParams::FarPlaneF, 0);
    const std::array<float, 2> range = sliceDistances(start, end, nearPlane, farPlane);
    const float height = static_cast<float>(_curCamera->viewportHeight());
    // A viewport of zero height would divide by zero, so it counts as square.
    const float aspect =
        height != 0 ? static_cast<float>(_curCamera->viewportWidth()) / height : 1.0f;
    sliceFrustum.buildViewFrustum(_curCamera->_absoluteMatrix,
                                  _curCamera->getParamF(CameraNodeParams::FieldOfViewF, 0), aspect,
                                  range[0], range[1]);
  }
  LOG(kiln.renderer, 7) << "updating geometry queue";
  // The scene keeps the answer until the next query; drawing makes none.
  const std::vector<int32_t>& cells = scene->querySceneGrid(sliceFrustum, 5, cached);
  // Starts a new uniform generation, so it must come before the materials are installed and their
  // general uniforms committed.
  setupViewMatrices(_curCamera->getViewMat(), _curCamera->getProjMat());
  drawRenderables(sceneId, cells, 0, shaderContext, contextId, lodLevel);
}

// Reads the offset back from the device and sets it again if it no longer equals the pass's own.
// This keeps an offset that changed while one material group was drawn from reaching the next
// group.
void Renderer::restorePassOffset() {
  float factor = 0, units = 0;
  _device.getPolygonOffset(&factor, &units);
  if (factor != _passOffset[0] || units != _passOffset[1])
    _device.setPolygonOffset(_passOffset[0], _passOffset[1]);
}

// Binds up to four streams to slots 0 to 3. A negative buffer marks an unused stream and binds 0,
// which clears whatever the previous record left in that slot.
void Renderer::setRecordStreams(const DrawRecord& record) {
  const int count = std::min<int>(record.streamCount, 4);
  for (int i = 0; i < count; ++i) {
    const StreamSlot& stream = record.streams[i];
    _device.setVertexBuffer(static_cast<uint32_t>(i),
                            stream.buffer < 0 ? 0 : static_cast<uint32_t>(stream.buffer),
                            stream.offset, stream.stride);
  }
}

// Draws one context's surfaces in three rounds: meshes, lines, then instances. Surfaces are
// gathered by material first, so a material is installed once for a whole group of lists rather
// than for each record. Needs a current camera, and ends with no material and a zero polygon
// offset.
void Renderer::drawRenderables(int32_t sceneId, const std::vector<int32_t>& cells, uint32_t filter,
                               const std::string& shaderContext, int32_t contextId,
                               int32_t lodLevel) {
  KILN3D_ASSERT(_curCamera != 0x0, kRendererFile);
  if (!_curCamera) return;
  LOG(kiln.renderer, 7) << "drawing renderables (shader:" << contextId << " lod:" << lodLevel
                        << ")";
  const bool wireframe = wireframePass();
  if (wireframe) {
    gl::glDisable(GL_CULL_FACE);
    gl::glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  } else {
    gl::glEnable(GL_CULL_FACE);
  }
  Scene* scene = Modules::sceneMan().getScene(sceneId);
  // Null when the scene is gone or has nothing queued for this context. The early return below
  // comes before any material or offset is touched.
  ContextSurfaces* grids = scene ? scene->renderQueues().findContext(contextId) : nullptr;
  if (!grids) {
    // Fill mode comes back on this path too.
    if (wireframe) gl::glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    return;
  }
  // Shadow passes lay the device's base offset under every pass's bias.
  float baseFactor = 0, baseUnits = 0;
  _device.getBaseOffset(&baseFactor, &baseUnits);
  // Kept in a member because restorePassOffset compares against it after each group. Example: pass
  // units of -4 over base units of 6 give 2.
  _passOffset[0] = _biasFactor + baseFactor;
  _passOffset[1] = _biasUnits + baseUnits;
  _device.setPolygonOffset(_passOffset[0], _passOffset[1]);
  setMaterial(nullptr, "");
  MaterialGroups& groups = *_groups;
  // Refills the shared _groups, so the groups read below last until the next gather.
  groups.gather(*grids, cells);
  EngineConfig& config = Modules::config();

  // The flags are set before the setMaterial calls of their round, because they take part in
  // choosing the shader combination.
  config.setShaderFlag(CombinationFlags::DrawSkinned, true);
  config.setShaderFlag(CombinationFlags::DrawWithInstancing, false);
  for (size_t g = 0; g < groups.meshGroupCount(); ++g) {
    const MaterialGroups::RecordGroup& group = groups.meshGroup(g);
    // A resource that isn't a material casts to null, for which setMaterial returns false, so the
    // group is skipped.
    if (!setMaterial(dynamic_cast<MaterialResource*>(group.material), shaderContext)) continue;
    // Needs a bound combination, hence after a successful setMaterial.
    commitGeneralUniforms();
    for (const std::vector<DrawRecord>* records : group.lists)
      drawRecords(*records, filter, lodLevel);
    restorePassOffset();
  }

  config.setShaderFlag(CombinationFlags::DrawSkinned, false);
  // Lines are drawn straight from their vertices, without indices.
  _device.setIndexBuffer(0, GL_UNSIGNED_INT);
  // The negative offset replaces the pass's own during the line round; it is put back before the
  // instances.
  _device.setPolygonOffset(-1.0f, -1.0f);
  gl::glLineWidth(2.0f);
  for (size_t g = 0; g < groups.lineGroupCount(); ++g) {
    const MaterialGroups::RecordGroup& group = groups.lineGroup(g);
    if (!setMaterial(dynamic_cast<MaterialResource*>(group.material), shaderContext)) continue;
    commitGeneralUniforms();
    for (const std::vector<DrawRecord>* records : group.lists)
      drawLineRecords(*records, filter, lodLevel);
  }
  gl::glLineWidth(1.0f);
  _device.setPolygonOffset(_passOffset[0], _passOffset[1]);

  const bool instancing = _device.caps().instancing;
  // Without hardware instancing the flag stays off, and drawInstances issues one ordinary draw per
  // instance with a worldMat uniform instead.
  config.setShaderFlag(CombinationFlags::DrawWithInstancing, instancing);
  for (size_t g = 0; g < groups.instanceGroupCount(); ++g) {
    const MaterialGroups::InstanceGroup& group = groups.instanceGroup(g);
    if (!setMaterial(dynamic_cast<MaterialResource*>(group.material), shaderContext)) continue;
    commitGeneralUniforms();
    for (InstanceSurface* surface : group.lists) {
      const uint32_t count = surface->ownInstances ? surface->ownInstanceCount
                                                   : static_cast<uint32_t>(surface->members.size());
      // Must precede drawInstances, which draws nothing for a member-fed surface whose gpuBuffer
      // is still 0. Surfaces with their own instances have nothing to upload here.
      if (!surface->ownInstances && instancing) uploadInstances(sceneId, *surface, count);
      drawInstances(*surface, filter, lodLevel);
    }
    restorePassOffset();
  }

  _device.setPolygonOffset(0.0f, 0.0f);
  setMaterial(nullptr, "");
  if (wireframe) gl::glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// Brings the surface's instance buffer up to date and binds it. A surface that isn't dirty skips
// the copy but is still bound, since another surface may have used the slot.
void Renderer::uploadInstances(int32_t sceneId, InstanceSurface& surface, uint32_t count) {
  const uint32_t stride = static_cast<uint32_t>(std::max(surface.instanceStride, 0));
  // Never more than the members' data holds.
  const uint64_t held = surface.instanceData.size() * sizeof(float);
  // Example: 10 members at a stride of 64 ask for 640 bytes, but 128 floats hold 512, so 512 are
  // copied.
  const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} * stride, held));
  if (surface.dirty && bytes > 0) {
    surface.dirty = false;
    if (surface.gpuBuffer == 0) {
      surface.gpuBuffer = _device.createVertexBuffer(bytes, GL_STREAM_DRAW, nullptr);
      // The scene's queues give the buffer back when the surface goes.
      if (Scene* scene = Modules::sceneMan().getScene(sceneId)) {
        RenderQueues& queues = scene->renderQueues();
        if (!queues.hasBufferReleaser()) {
          // The callback holds a reference to the device itself, not to this renderer, so it works
          // for as long as the device lives. The device must therefore outlive the scene's queues.
          RenderDevice& device = _device;
          queues.setBufferReleaser([&device](uint32_t buffer) { device.destroyBuffer(buffer); });
        }
      }
    }
    veldrin::perfmon::TimelineCounterGuard timed("copy mesh instances");
    // Grows the buffer when the members outgrew it.
    if (surface.gpuBuffer != 0)
      _device.updateBufferDataGrow(surface.gpuBuffer, 0, bytes, surface.instanceData.data());
  }
  // The instance stream takes the slot after the surface's own: with two streams in slots 0 and 1
  // it goes to slot 2. setRecordStreams, called later by drawInstances, then leaves it in place.
  // The minimum keeps the slot number within the device's range.
  if (surface.gpuBuffer != 0)
    _device.setVertexBuffer(std::min<uint32_t>(surface.streamCount, kVertexBufferSlots - 1),
                            surface.gpuBuffer, 0, stride);
}

// Draws the records that pass the filter with the material already installed by the caller. A
// record with an empty index range issues no draw but still counts in the drawn statistics.
void Renderer::drawRecords(const std::vector<DrawRecord>& records, uint32_t filter,
                           int32_t lodLevel) {
  veldrin::perfmon::TimelineCounterGuard timed("drawRenderableItems");
  const int32_t lod = lodIndex(lodLevel);
  uint64_t indices = 0;
  uint32_t drawn = 0;
  for (const DrawRecord& record : records) {
    if (filteredOut(record.flags, filter)) continue;
    _device.setIndexBuffer(record.indexBuffer, record.indexFormat);
    setRecordStreams(record);
    _device.setVertexLayout(record.vertexLayout);
    setRecordUniforms(_device, record);
    const IndexRange range = indexRange(_device, record, lod);
    if (range.count > 0)
      _device.drawIndexed(GL_TRIANGLES, range.first, range.count, range.firstVertex,
                          range.vertexCount);
    indices += range.count;
    ++drawn;
  }
  StatManager& stats = Modules::stats();
  // Indices are summed over the list and become triangles here: 36 indices count as 12.
  stats.incStat(100, static_cast<float>(indices / 3));
  stats.incStat(101, static_cast<float>(drawn));
  stats.incStat(102, static_cast<float>(drawn));
  _device.setVertexLayout(0);
}

// Unlike drawRecords, this uses the record's own primitive type and its vertex range instead of
// indices. The caller has already unbound the index buffer and set line width and offset.
void Renderer::drawLineRecords(const std::vector<DrawRecord>& records, uint32_t filter,
                               int32_t lodLevel) {
  veldrin::perfmon::TimelineCounterGuard timed("drawRenderableItems");
  const int32_t lod = lodIndex(lodLevel);
  uint32_t drawn = 0;
  for (const DrawRecord& record : records) {
    if (filteredOut(record.flags, filter)) continue;
    setRecordStreams(record);
    _device.setVertexLayout(record.vertexLayout);
    setRecordUniforms(_device, record);
    const int32_t first = std::max(record.firstVertex[lod], 0);
    // lastVertex is inclusive, so 4 to 9 is 6 vertices. An empty range gives 0 or less and is
    // skipped.
    const int32_t count = record.lastVertex[lod] - first + 1;
    if (count > 0)
      _device.draw(static_cast<GLenum>(record.primitive), static_cast<uint32_t>(first),
                   static_cast<uint32_t>(count));
    ++drawn;
  }
  StatManager& stats = Modules::stats();
  stats.incStat(101, static_cast<float>(drawn));
  stats.incStat(102, static_cast<float>(drawn));
  _device.setVertexLayout(0);
}

// Draws all instances of one surface, in a single call where the device can, otherwise in a loop.
// For member-fed surfaces on an instancing device, uploadInstances must have run first, because it
// creates and binds the instance stream.
void Renderer::drawInstances(InstanceSurface& surface, uint32_t filter, int32_t lodLevel) {
  veldrin::perfmon::TimelineCounterGuard timed("drawInstanceRenderableItems");
  const int32_t lod = lodIndex(lodLevel);
  if (surface.indexBuffer != 0) _device.setIndexBuffer(surface.indexBuffer, surface.indexFormat);
  setRecordStreams(surface);
  setRecordUniforms(_device, surface);
  _device.setVertexLayout(surface.vertexLayout);
  if (filteredOut(surface.flags, filter)) {
    _device.setVertexLayout(0);
    return;
  }
  const IndexRange range = indexRange(_device, surface, lod);
  uint32_t count = surface.ownInstances ? surface.ownInstanceCount
                                        : static_cast<uint32_t>(surface.members.size());
  StatManager& stats = Modules::stats();
  if (_device.caps().instancing) {
    if (!surface.ownInstances && surface.gpuBuffer == 0) count = 0;
    // drawIndexedInstanced takes the index count before the first index, the reverse of
    // drawIndexed.
    if (count > 0 && range.count > 0)
      _device.drawIndexedInstanced(GL_TRIANGLES, range.count, range.first, count);
    stats.incStat(101, 1.0f);
  } else {
    // One world matrix per instance, read from the members' data.
    const uint64_t stride = static_cast<uint64_t>(std::max(surface.instanceStride, 0));
    const uint64_t held = surface.instanceData.size() * sizeof(float);
    constexpr uint64_t kMatrixBytes = 16 * sizeof(float);
    uint64_t fits = 0;
    // The last instance needs just its 64-byte matrix, not a full stride. With a stride of 80 and
    // 224 bytes held, (224 - 64) / 80 + 1 gives 3, the third matrix ending exactly at byte 224. A
    // stride below 64 can't hold a matrix, so nothing is drawn.
    if (stride >= kMatrixBytes && held >= kMatrixBytes) fits = (held - kMatrixBytes) / stride + 1;
    count = static_cast<uint32_t>(std::min<uint64_t>(count, fits));
    int32_t location = -1;
    if (_curShader) {
      const auto found = _curShader->uniformLocsById.find(getUniformId("worldMat"));
      if (found != _curShader->uniformLocsById.end()) location = found->second;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(surface.instanceData.data());
    for (uint32_t j = 0; j < count; ++j) {
      if (location != -1)
        _device.setShaderConst(location, kMatrixConst,
                               reinterpret_cast<const float*>(bytes + j * stride), 1);
      if (range.count > 0)
        _device.drawIndexed(GL_TRIANGLES, range.first, range.count, range.firstVertex,
                            range.vertexCount);
    }
    stats.incStat(101, static_cast<float>(count));
  }
  stats.incStat(102, static_cast<float>(count));
  // Triangles per instance times instances: 36 indices and 10 instances give 120. The product is
  // formed in 64 bits so that large counts don't overflow.
  stats.incStat(100, static_cast<float>(uint64_t{range.count / 3} * count));
  _device.setVertexLayout(0);
}

// Selected nodes are drawn from their own scenes.
void Renderer::drawSelected(int32_t, const std::string& shaderContext) {
  // A negative offset moves the redrawn surfaces towards the viewer, so they don't tie in depth
  // with the same surfaces drawn earlier.
  _biasFactor = -1.0f;
  _biasUnits = -4.0f;
  const int32_t contextId = getRenderContextId(shaderContext);
  SceneManager& scenes = Modules::sceneMan();
  // Handles that no longer lead to a node in a scene are collected and removed after the loop;
  // erasing inside it would invalidate the iteration.
  std::vector<uint32_t> gone;
  std::vector<SceneNode*> nodes;
  for (const SelectionEntry& entry : _selectedNodes) {
    SceneNode* node = scenes.resolveNodeHandle(entry.nodeHandle);
    Scene* scene = node ? scenes.sceneForNode(entry.nodeHandle) : nullptr;
    if (!node || !scene) {
      gone.push_back(entry.nodeHandle);
      continue;
    }
    nodes.clear();
    for (const GridItem& item : scene->collectGridItems(*node)) nodes.push_back(item.node);
    for (SceneNode* collected : nodes) {
      auto* material = dynamic_cast<MaterialResource*>(collected->_renderKey.material);
      if (!material) continue;
      // The colour is written into the material itself, so it stays there afterwards. Entries are
      // drawn one at a time for this reason: two selected nodes that share a material each set
      // their colour just before their own draw.
      material->setUniform("selected_color", entry.red, entry.green, entry.blue, 1.0f);
      material->setUniform("selected_color_fast", entry.red * 0.5f, entry.green * 0.5f,
                           entry.blue * 0.5f, 1.0f);
    }
    setLodLevels(0, kLodFarFraction, kLodNearFraction);
    if (_curCamera) setupViewMatrices(_curCamera->getViewMat(), _curCamera->getProjMat());
    drawNodeRecords(scene->getSceneId(), nodes, shaderContext, contextId);
  }
  for (uint32_t handle : gone) {
    // Removes every entry with this handle, so a node selected twice leaves no remainder.
    _selectedNodes.erase(std::remove_if(_selectedNodes.begin(), _selectedNodes.end(),
                                        [handle](const SelectionEntry& entry) {
                                          return entry.nodeHandle == handle;
                                        }),
                         _selectedNodes.end());
  }
  _biasFactor = 0.0f;
  _biasUnits = 0.0f;
}

// Draws the given nodes directly instead of through the render queues: each node's type fills a
// fresh record, which is drawn at once at LOD 0. There is no grouping, so the material is set for
// each node.
void Renderer::drawNodeRecords(int32_t sceneId, const std::vector<SceneNode*>& nodes,
                               const std::string& shaderContext, int32_t contextId) {
  KILN3D_ASSERT(_curCamera != 0x0, kRendererFile);
  if (!_curCamera || nodes.empty()) return;
  LOG(kiln.renderer, 7) << "drawing renderables (shader:" << contextId << " lod:" << 1 << ")";
  Scene* scene = Modules::sceneMan().getScene(sceneId);
  if (!scene) return;
  const bool wireframe = wireframePass();
  if (wireframe) {
    gl::glDisable(GL_CULL_FACE);
    gl::glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  } else {
    gl::glEnable(GL_CULL_FACE);
  }
  // Takes the pass's bias alone, without the device's base offset that drawRenderables adds.
  _device.setPolygonOffset(_biasFactor, _biasUnits);
  setMaterial(nullptr, "");
  EngineConfig& config = Modules::config();
  config.setShaderFlag(CombinationFlags::DrawSkinned, true);
  config.setShaderFlag(CombinationFlags::DrawWithInstancing, false);
  for (SceneNode* node : nodes) {
    if (!setMaterial(dynamic_cast<MaterialResource*>(node->_renderKey.material), shaderContext))
      continue;
    commitGeneralUniforms();
    const NodeTypeEntry* type = scene->findType(node->_nodeType);
    // A node whose type isn't registered, or has no render function, can't supply a record and is
    // passed over.
    if (!type || !type->renderFunc) continue;
    DrawRecord record;
    type->renderFunc(*node, contextId, RenderUpdate::Everything, record);
    _device.setIndexBuffer(record.indexBuffer, record.indexFormat);
    setRecordStreams(record);
    _device.setVertexLayout(record.vertexLayout);
    setRecordUniforms(_device, record);
    const IndexRange range = indexRange(_device, record, 0);
    if (range.count > 0)
      _device.drawIndexed(GL_TRIANGLES, range.first, range.count, range.firstVertex,
                          range.vertexCount);
    _device.setVertexLayout(0);
  }
  setMaterial(nullptr, "");
  _device.setPolygonOffset(0.0f, 0.0f);
  if (wireframe) gl::glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// Covers the screen with one triangle, hence three vertices and no index buffer. The camera's view
// matrix is kept, if there is a camera, while the projection becomes a 0 to 1 orthographic one.
// The changed matrices stay set after the call.
void Renderer::drawFullscreenQuad(Resource* material, const std::string& shaderContext) {
  auto* mat = dynamic_cast<MaterialResource*>(material);
  if (!mat) return;
  setupViewMatrices(_curCamera ? _curCamera->getViewMat() : Matrix4f(),
                    Matrix4f::orthographic(0, 1, 0, 1, -1, 1));
  if (!setMaterial(mat, shaderContext)) return;
  commitGeneralUniforms();
  _device.setVertexBuffer(0, _vbFSPoly, 0, 12);
  _device.setIndexBuffer(0, GL_UNSIGNED_SHORT);
  _device.setVertexLayout(_layouts.posOnly);
  _device.draw(GL_TRIANGLES, 0, 3);
}

// Queues overlay vertices for a later drawOverlays. They are copied, so the caller's array may go
// after the call. Vertices should come in fours, since drawOverlays turns every four into one
// quad.
void Renderer::showOverlays(const float* verts, uint32_t vertCount, const float* colRGBA,
                            MaterialResource* material, int32_t flags) {
  if (!verts || !colRGBA || vertCount == 0) return;
  // Batches lie end to end, so the end of the last one is the next free vertex.
  const uint32_t n = _overlayBatches.empty()
                         ? 0
                         : _overlayBatches.back().firstVert + _overlayBatches.back().vertCount;
  // A call that doesn't fit is dropped whole, never cut: with 65532 vertices queued, 4 more fit
  // and 8 don't. The sum is 64-bit so that a huge vertCount can't wrap past the test.
  if (uint64_t{n} + vertCount > kMaxOverlayVertices) return;
  std::memcpy(&_overlayVerts[size_t{n} * kOverlayVertexBytes], verts,
              size_t{vertCount} * kOverlayVertexBytes);
  if (!_overlayBatches.empty()) {
    OverlayBatch& last = _overlayBatches.back();
    // Comparing with just the last batch keeps the drawing order. Material A, then B, then A again
    // makes three batches, because merging the two As would move one across B.
    if (last.materialRes.get() == material && last.flags == flags &&
        std::memcmp(last.colRGBA, colRGBA, sizeof last.colRGBA) == 0) {
      last.vertCount += vertCount;
      return;
    }
  }
  OverlayBatch batch;
  // The batch holds a reference to the material until the batch is removed.
  batch.materialRes.reset(material);
  batch.firstVert = n;
  batch.vertCount = vertCount;
  std::memcpy(batch.colRGBA, colRGBA, sizeof batch.colRGBA);
  batch.flags = flags;
  _overlayBatches.push_back(std::move(batch));
}

// The vertex bytes stay where they are; with no batches left, the next showOverlays writes from
// vertex 0 again.
void Renderer::clearOverlays() { _overlayBatches.clear(); }

void Renderer::drawOverlays(const std::string& shaderContext) {
  const float aspect = Modules::config().overlayAspect;
  if (_overlayBatches.empty()) return;
  const uint32_t n = _overlayBatches.back().firstVert + _overlayBatches.back().vertCount;
  if (n == 0) return;
  // Uploads all batches in one go; each then draws its own part of the buffer.
  _device.updateBufferData(_overlayVB, 0, n * kOverlayVertexBytes, _overlayVerts.data());
  _device.setVertexBuffer(0, _overlayVB, 0, kOverlayVertexBytes);
  _device.setIndexBuffer(_quadIdxBuf, GL_UNSIGNED_SHORT);
  // y runs from 0 at the top to 1 at the bottom, and x from 0 to the configured aspect.
  setupViewMatrices(Matrix4f(), Matrix4f::orthographic(0, aspect, 1, 0, -1, 1));
  _device.setVertexLayout(_layouts.overlay);
  const Resource* previous = nullptr;
  bool installed = false;
  for (const OverlayBatch& batch : _overlayBatches) {
    Resource* material = batch.materialRes.get();
    // The installed test is needed besides the comparison: a null material equals the initial
    // previous and would otherwise be drawn without any install.
    if (!installed || material != previous) {
      installed = setMaterial(dynamic_cast<MaterialResource*>(material), shaderContext);
      // A failed material is tried again by the next batch that has it.
      previous = installed ? material : nullptr;
      if (!installed) continue;
      commitGeneralUniforms();
    }
    // Set for each batch, even when the material stays, because neighbouring batches may differ in
    // colour alone.
    if (_curShader && _curShader->uni_olayColor != -1)
      _device.setShaderConst(_curShader->uni_olayColor, 3, batch.colRGBA, 1);
    // Six indices serve four vertices. A batch at vertex 8 with 12 vertices starts at index 12 and
    // draws 18 indices, which is 3 quads.
    _device.drawIndexed(GL_TRIANGLES, batch.firstVert * 6 / 4, batch.vertCount * 6 / 4,
                        batch.firstVert, batch.vertCount);
  }
}

// Shared by the built-in shapes, whose buffers hold 12-byte positions and 16-bit indices. It uses
// whatever shader is bound and sets just the world matrix, so the caller prepares material and
// other uniforms.
void Renderer::drawShape(uint32_t vertices, uint32_t indices, uint32_t indexCount,
                         uint32_t vertexCount, const Matrix4f& worldMat) {
  if (_curShader && _curShader->uni_worldMat != -1)
    _device.setShaderConst(_curShader->uni_worldMat, kMatrixConst, worldMat.x, 1);
  _device.setVertexBuffer(0, vertices, 0, 12);
  _device.setIndexBuffer(indices, GL_UNSIGNED_SHORT);
  _device.setVertexLayout(_layouts.posOnly);
  _device.drawIndexed(GL_TRIANGLES, 0, indexCount, 0, vertexCount);
}

void Renderer::drawSphere(const Vec3f& position, float radius) {
  KILN3D_ASSERT(_curShader != 0x0, kRendererFile);
  if (!_curShader) return;
  // Scaling applies before translation: with radius 2 at (5, 0, 0), the mesh point (1, 0, 0) lands
  // at (7, 0, 0). In the other order the position would be scaled as well.
  drawShape(_vbSphere, _ibSphere, 384, 126,
            Matrix4f::translation(position.x, position.y, position.z) *
                Matrix4f::scaling(radius, radius, radius));
}

void Renderer::drawCone(float height, float radius, const Matrix4f& transformation) {
  KILN3D_ASSERT(_curShader != 0x0, kRendererFile);
  if (!_curShader) return;
  // The mesh is stretched by radius in x and y and by height along z, before the caller's
  // transformation applies.
  drawShape(_vbCone, _ibCone, 66, 13, transformation * Matrix4f::scaling(radius, radius, height));
}

// Writes the eight corners into a dynamic vertex buffer and draws them with the cube's indices, so
// getCorner must number corners in the same order as the cube's vertices. The corners are already
// in world space, hence the identity matrix.
void Renderer::drawFrustum(const Frustum& frustum) {
  auto* points = static_cast<float*>(_device.mapBuffer(_vbFrustum, true));
  if (!points) return;
  for (int i = 0; i < 8; ++i) {
    const Vec3f& corner = frustum.getCorner(i);
    points[i * 3] = corner.x, points[i * 3 + 1] = corner.y, points[i * 3 + 2] = corner.z;
  }
  // The buffer must be unmapped before it is drawn from.
  _device.unmapBuffer(_vbFrustum);
  drawShape(_vbFrustum, _ibCube, 36, 8, Matrix4f());
}

void Renderer::drawPolygon(const std::vector<Vec3f>& points) {
  // Checked before mapping, because the writes below trust the count and go up to 32 * 12 bytes
  // into _vbPoly.
  if (points.size() < 3 || points.size() > 32) return;
  auto* out = static_cast<float*>(_device.mapBuffer(_vbPoly, true));
  if (!out) return;
  for (size_t i = 0; i < points.size(); ++i)
    out[i * 3] = points[i].x, out[i * 3 + 1] = points[i].y, out[i * 3 + 2] = points[i].z;
  _device.unmapBuffer(_vbPoly);
  const auto count = static_cast<uint32_t>(points.size());
  // A polygon of n points splits into n - 2 triangles, so 5 points use 9 indices and the limit of
  // 32 uses 90.
  drawShape(_vbPoly, _ibPoly, 3 * (count - 2), count, Matrix4f());
}

}  // namespace Kiln3D
