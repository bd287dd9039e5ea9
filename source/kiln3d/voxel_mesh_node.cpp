/*
 * Turns a voxel mesh node into draw records or instance slots and tests world-space rays against
 * it. Attaching finds the voxel model above, which then supplies the scale, the bone matrices and
 * the boxes, while the geometry resource supplies buffers and CPU triangles. The describe
 * functions refill the parts that the update mask names. The render key has to follow the model's
 * scale, because the meshes of one instance surface share a single scale uniform.
 */
#include "kiln3d/voxel_mesh_node.h"

#include <GL/gl.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "kiln3d/joint_node.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/ray_triangle.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/voxel_model_node.h"

namespace Kiln3D {

namespace {

// The bones of every model without joints.
const Matrix4f& identityBone() {
  // Static, so a pointer to its floats stays valid after the draw record has been filled.
  static const Matrix4f identity;
  return identity;
}

int32_t uniformLocation(const SceneNode& node, int32_t contextId, const char* name,
                        uint32_t combination) {
  // Without a material the result is -1, which OpenGL treats as a location to ignore.
  auto* material = dynamic_cast<MaterialResource*>(node._material.get());
  return material ? material->getUniformLocation(static_cast<uint8_t>(contextId), name,
                                                 static_cast<int32_t>(combination))
                  : -1;
}

// The slab test: entry distance t along the unit direction d.
bool rayMeetsBox(const double o[3], const double d[3], const BoundingBox& box, double& t) {
  const double lo[3] = {box.min.x, box.min.y, box.min.z};
  const double hi[3] = {box.max.x, box.max.y, box.max.z};
  // The ray's whole line is cut down axis by axis to the part inside all slabs. With a box from 0
  // to 1, origin (-2, 0.5, 0.5) and direction (1, 0, 0), the x slab leaves 2 to 3, so t is 2.
  double tNear = -DBL_MAX, tFar = DBL_MAX;
  for (int a = 0; a < 3; ++a) {
    // A ray parallel to the slab never crosses its planes, and dividing would give infinity or
    // NaN. It can only hit when its origin already lies between them.
    if (d[a] == 0.0) {
      if (o[a] < lo[a] || o[a] > hi[a]) return false;
      continue;
    }
    double t0 = (lo[a] - o[a]) / d[a];
    double t1 = (hi[a] - o[a]) / d[a];
    if (t0 > t1) std::swap(t0, t1);
    tNear = std::max(tNear, t0);
    tFar = std::min(tFar, t1);
    if (tNear > tFar) return false;
  }
  // The box lies wholly behind the origin. An origin inside the box passes, and t is then negative
  // or zero.
  if (tFar < 0.0) return false;
  t = tNear;
  return true;
}

// The upper 3x3 of m, transposed, applied to n.
Vec3f transposedTimes(const Matrix4f& m, const Vec3f& n) {
  const float* x = m.x;
  return {x[0] * n.x + x[1] * n.y + x[2] * n.z, x[4] * n.x + x[5] * n.y + x[6] * n.z,
          x[8] * n.x + x[9] * n.y + x[10] * n.z};
}

}  // namespace

VoxelMeshNode::VoxelMeshNode(const VoxelMeshNodeTpl& tpl)
    : SceneNode(tpl), _geometry(tpl.geometry), _noBatching(tpl.noBatching) {
  _renderable = true;
  _batchMode = tpl.noInstancing ? BatchMode::Singular : BatchMode::Instances;
  // The geometry is part of the render key, so it is set before the node can be queued.
  setKeyGeometry(_geometry.get());
}

VoxelMeshNode::~VoxelMeshNode() = default;

SceneNodeTpl* VoxelMeshNode::parsingFunc(const AttributeMap&) { return nullptr; }

SceneNode* VoxelMeshNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::VoxelMesh) return nullptr;
  const auto* mesh = dynamic_cast<const VoxelMeshNodeTpl*>(&tpl);
  return mesh ? new VoxelMeshNode(*mesh) : nullptr;
}

int32_t VoxelMeshNode::getParamI(int32_t param) {
  if (param == VoxelMeshNodeParams::NoInstancingI)
    return _batchMode != BatchMode::Instances ? 1 : 0;
  return SceneNode::getParamI(param);
}

void VoxelMeshNode::setParamI(int32_t param, int32_t value) {
  if (param == VoxelMeshNodeParams::NoInstancingI) {
    setBatchMode(value != 0 ? BatchMode::Singular : BatchMode::Instances);
    return;
  }
  SceneNode::setParamI(param, value);
}

void VoxelMeshNode::setBatchMode(uint32_t mode) {
  // A node without a handle, or whose handle resolves to another node, is in no queue here, so
  // only the mode changes.
  Scene* scene = _handle ? Modules::sceneMan().sceneForNode(_handle) : nullptr;
  if (scene && scene->resolveNode(_handle) != this) scene = nullptr;
  // Removal has to come before the mode changes and adding after it, so that the node leaves the
  // queues under its old mode and enters under the new one.
  if (scene) scene->renderQueues().remove(*this);
  _batchMode = mode;
  if (scene) scene->renderQueues().add(*this);
}

bool VoxelMeshNode::canAttach(const SceneNode& parent) const {
  // The right parent type is not enough: a joint or mesh is accepted only when the walk upwards
  // from it ends at a voxel model.
  const int32_t type = parent.getType();
  if (type != SceneNodeTypes::Joint && type != SceneNodeTypes::VoxelModel &&
      type != SceneNodeTypes::VoxelMesh)
    return false;
  // Drawing and picking read the model's scale and bones.
  return findVoxelModel(const_cast<SceneNode*>(&parent)) != nullptr;
}

void VoxelMeshNode::onAttach(SceneNode& parentNode) {
  _model = findVoxelModel(&parentNode);
  if (!_model) return;
  // Makes the model rebuild its mesh and joint lists and its bone boxes on the next update.
  _model->markMeshesDirty();
  setKeyModelScale(_model->getModelScale());
}

void VoxelMeshNode::onDetach(SceneNode&) {
  if (!_model) return;
  // A model that goes too needs no new lists, and marking it would walk
  // siblings that are already deleted.
  Scene* scene = Modules::sceneMan().sceneForNode(_handle);
  if (scene && scene->isBeingRemoved(*_model)) return;
  _model->markMeshesDirty();
}

void VoxelMeshNode::onPostUpdate() {
  // The scale can change after attaching, through the model's ModelScaleF parameter, which marks
  // its children dirty. Without this the key would keep the old scale.
  if (_model) setKeyModelScale(_model->getModelScale());
}

uint64_t VoxelMeshNode::getMemoryUsage() const {
  return SceneNode::getMemoryUsage() + sizeof(VoxelMeshNode);
}

void VoxelMeshNode::describeDraw(SceneNode& node, int32_t contextId, int32_t updateMask,
                                 DrawRecord& record) {
  auto& mesh = static_cast<VoxelMeshNode&>(node);
  record.flags = static_cast<uint8_t>(mesh._effectiveFlags & 0xFF);
  const VoxelGeometryResource* geometry = mesh._geometry.get();
  if (updateMask & RenderUpdate::Geometry) {
    record.indexFormat = GL_UNSIGNED_INT;
    record.vertexLayout = static_cast<uint8_t>(Modules::renderer().vertexLayouts().voxelModel);
    record.streamCount = 0;
    // Zeroed first, so a mesh without geometry describes empty ranges and no stream instead of
    // keeping those of an earlier fill.
    for (int lod = 0; lod < 2; ++lod) {
      record.firstIndex[lod] = record.indexCount[lod] = 0;
      record.firstVertex[lod] = record.lastVertex[lod] = 0;
    }
    if (geometry) {
      record.indexBuffer = geometry->getIndexBuffer();
      record.streamCount = 1;
      record.streams[0] = {static_cast<int32_t>(geometry->getVertexBuffer()),
                           static_cast<uint16_t>(sizeof(VoxelVertex)), 0};
      // The record has room for two levels, so levels 0 and 1 of the geometry are described here.
      for (int lod = 0; lod < 2; ++lod) {
        record.firstIndex[lod] = static_cast<int32_t>(geometry->getIndexStart(lod));
        record.indexCount[lod] = static_cast<int32_t>(geometry->getIndexCount(lod));
        record.firstVertex[lod] = static_cast<int32_t>(geometry->getVertexStart(lod));
        record.lastVertex[lod] = static_cast<int32_t>(geometry->getVertexEnd(lod));
      }
    }
  }
  if (updateMask & RenderUpdate::Uniforms) {
    const uint32_t skinned = CombinationFlags::DrawSkinned;
    const VoxelModelNode* model = mesh._model;
    record.uniformCount = 3;
    record.uniforms[0] = {4, 1, mesh._absoluteMatrix.x,
                          uniformLocation(mesh, contextId, "worldMat", skinned)};
    record.uniforms[1] = {0, 1, model ? &model->getModelScale() : nullptr,
                          uniformLocation(mesh, contextId, "modelScale", skinned)};
    // The shader gets at least one bone: a model without joints, or a mesh without a model, uses
    // one identity matrix.
    const bool jointed = model && !model->getBoneMatrices().empty();
    record.uniforms[2] = {4, jointed ? static_cast<int32_t>(model->getBoneMatrices().size()) : 1,
                          jointed ? model->getBoneMatrices().front().x : identityBone().x,
                          uniformLocation(mesh, contextId, "bones", skinned)};
  }
}

void VoxelMeshNode::describeInstance(SceneNode& node, int32_t contextId, int32_t updateMask,
                                     InstanceSurface& surface, int32_t slot) {
  auto& mesh = static_cast<VoxelMeshNode&>(node);
  const bool instancing = Modules::renderDevice().caps().instancing;
  // One instance is a world matrix of 16 floats, 64 bytes.
  surface.instanceStride = 64;
  if (updateMask & RenderUpdate::Geometry) {
    // The geometry part is the same as for a single draw; only the vertex layout differs, and only
    // when the device can instance.
    describeDraw(node, contextId, RenderUpdate::Geometry, surface);
    if (instancing)
      surface.vertexLayout =
          static_cast<uint8_t>(Modules::renderer().vertexLayouts().voxelModelInstanced);
  }
  if (updateMask & RenderUpdate::Uniforms) {
    const VoxelModelNode* model = mesh._model;
    surface.uniformCount = 1;
    surface.uniforms[0] = {0, 1, model ? &model->getModelScale() : nullptr,
                           uniformLocation(mesh, contextId, "modelScale",
                                           instancing ? CombinationFlags::DrawWithInstancing : 0u)};
  }
  if ((updateMask & RenderUpdate::Transform) && slot >= 0) {
    // Slots lie back to back, 16 floats each: slot 2 needs room for 48 floats and fills 32 to 47.
    // The array grows on demand and never shrinks here, and a negative slot writes nothing.
    const size_t end = (static_cast<size_t>(slot) + 1) * 16;
    if (surface.instanceData.size() < end) surface.instanceData.resize(end);
    std::memcpy(&surface.instanceData[static_cast<size_t>(slot) * 16], mesh._absoluteMatrix.x,
                16 * sizeof(float));
    surface.dirty = true;
  }
}

bool VoxelMeshNode::checkIntersection(const Vec3f& rayOrig, const Vec3f& rayDir, Vec3f& intsPos,
                                      Vec3f& intsNorm, bool& nearerBias) const {
  // Box mode answers from the world box that the model set, without looking at triangles.
  if (_model && _model->useBoxRayTest()) {
    double d[3] = {rayDir.x, rayDir.y, rayDir.z};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A zero direction stays as it is rather than being divided by zero.
    if (len > 0.0)
      for (double& c : d) c /= len;
    const double o[3] = {rayOrig.x, rayOrig.y, rayOrig.z};
    double t = 0.0;
    if (!rayMeetsBox(o, d, _bBox, t)) return false;
    // The reported point lies 0.05 before the entry, towards the viewer: an entry at 2 gives 1.95.
    // The normal is a fixed up vector, not that of the face hit.
    const double back = t - 0.05;
    intsPos = Vec3f(static_cast<float>(o[0] + d[0] * back), static_cast<float>(o[1] + d[1] * back),
                    static_cast<float>(o[2] + d[2] * back));
    intsNorm = Vec3f(0.0f, 1.0f, 0.0f);
    return true;
  }

  const VoxelGeometryResource* geometry = _geometry.get();
  if (!geometry || !geometry->getIndices() || !geometry->getVertices()) return false;
  const VoxelVertex* vertices = geometry->getVertices();
  const uint32_t* indices = geometry->getIndices();
  const float scale = _model ? _model->getModelScale() : 1.0f;
  const std::vector<VoxelJointNode*>* joints = _model ? &_model->getJointList() : nullptr;

  Vec3f best(FLT_MAX, FLT_MAX, FLT_MAX);
  bool hit = false;
  Matrix4f bestMatrix;
  Vec3f normal;
  int32_t currentBone = -1;
  // The ray goes into the mesh's space instead of each vertex into the world. Subtracting the
  // moved origin cancels the translation, which leaves a pure direction that is not normalised.
  Matrix4f m = _absoluteMatrix.inverted();
  Vec3f o = m * rayOrig;
  Vec3f d = m * (rayOrig + rayDir) - o;

  // Picking asks for level 2, through clampLod because a geometry may hold as few as one level.
  const int32_t lod = geometry->clampLod(2);
  const uint32_t first = geometry->getIndexStart(lod);
  const uint32_t last = first + geometry->getIndexCount(lod);
  const uint32_t vertexCount = geometry->getVertexCount();
  // A trailing incomplete triangle is left out: of 7 indices, the triangles at 0 and 3 are tested
  // and index 6 is not.
  for (uint32_t i = first; i + 3 <= last; i += 3) {
    const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    // Indices can be rewritten through mapStream after loadData checked them, so they are tested
    // again before use.
    if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
    // The first vertex picks the bone for the whole triangle. The range test comes before the cast
    // because converting a float that does not fit an int32_t is undefined; such values become -1.
    const float boneValue = vertices[a].boneIndex;
    const int32_t bone = std::isfinite(boneValue) && std::fabs(boneValue) < 2.0e9f
                             ? static_cast<int32_t>(boneValue)
                             : -1;
    // Inverting a matrix per triangle would be costly, so the ray is moved again only when the
    // bone changes. A bone without a joint falls back to the mesh's own matrix.
    if (bone != currentBone) {
      currentBone = bone;
      const VoxelJointNode* joint =
          joints && bone >= 0 && static_cast<size_t>(bone) < joints->size() ? (*joints)[bone]
                                                                            : nullptr;
      m = (joint ? joint->_absoluteMatrix : _absoluteMatrix).inverted();
      o = m * rayOrig;
      d = m * (rayOrig + rayDir) - o;
    }
    // The scale is not in the matrices, so it is applied to the positions, as the model does for
    // its bone boxes.
    const Vec3f v0 = vertices[a].pos * scale;
    const Vec3f v1 = vertices[b].pos * scale;
    const Vec3f v2 = vertices[c].pos * scale;
    Vec3f at;
    if (!rayTriangleIntersection(o, d, v0, v1, v2, at)) continue;
    hit = true;
    if ((at - o).length() < (best - o).length()) {
      best = at;
      bestMatrix = m;
      // The direction follows the winding: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
      normal = (v1 - v0).cross(v2 - v1);
    }
  }
  if (!hit) return false;
  // bestMatrix leads from world to local space, so its inverse brings the point back. Normals need
  // the transposed inverse of the world matrix, which is bestMatrix transposed, to stay
  // perpendicular under uneven scaling.
  intsPos = bestMatrix.inverted() * best;
  Vec3f n = transposedTimes(bestMatrix, normal.normalized());
  for (float* c : {&n.x, &n.y, &n.z})
    if (std::fabs(*c) < 0.001f) *c = 0.0f;
  intsNorm = n.normalized();
  nearerBias = _model && _model->hasNearerBias();
  return true;
}

}  // namespace Kiln3D
