#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/instance_geometry_resource.h"
#include "kiln3d/matrix4f.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

struct DrawRecord;
struct InstanceSurface;

namespace InstanceNodeParams {
constexpr int32_t TransformsV = 0;  // 16 floats an instance
constexpr int32_t ColorsV = 1;      // r, g, b, a an instance
}  // namespace InstanceNodeParams

struct InstanceNodeTpl : SceneNodeTpl {
  InstanceNodeTpl(const std::string& name_, CountedResourceRef<> material_,
                  InstanceNodeGeometryResource* geometry_, int32_t maxInstances_)
      : SceneNodeTpl(SceneNodeTypes::Instance, name_, std::move(material_)),
        maxInstances(maxInstances_),
        geometry(geometry_) {}
  int32_t maxInstances;
  CountedResourceRef<InstanceNodeGeometryResource> geometry;
};

// Up to maxInstances copies of one geometry, each with a transform and a
// colour the application maps and unmaps. Draws through children: one that
// uses device instancing, or batches of 32 copies drawn with uniform arrays.
class InstanceNode : public SceneNode {
 public:
  static constexpr int32_t kBatchSize = 32;

  explicit InstanceNode(const InstanceNodeTpl& tpl);
  ~InstanceNode() override;

  // The registry's functions of type 13; file templates carry no geometry.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  void* mapParamV(int32_t param) override;
  // count is cut to maxInstances.
  void unmapParamV(int32_t param, int32_t count) override;
  void onPostUpdate() override;
  void onAttach(SceneNode& parentNode) override;

  void uploadInstanced(int32_t count);
  void uploadFallback(int32_t count);

  int32_t getMaxInstances() const { return _maxInstances; }
  InstanceNodeGeometryResource* getGeometry() const { return _geometry.get(); }
  // Fallback path only; null and 0 otherwise.
  const InstanceNodeGeometryResource* getBatchGeometry() const { return _batchGeometry.get(); }
  uint32_t getInstanceIndexBuffer() const { return _instanceIndexBuffer; }

 private:
  Scene* scene() const;

  int32_t _maxInstances;
  std::vector<Matrix4f> _transforms;
  std::vector<float> _colors;
  CountedResourceRef<InstanceNodeGeometryResource> _geometry;
  // Known to no resource manager: held here only.
  std::unique_ptr<InstanceNodeGeometryResource> _batchGeometry;
  uint32_t _instanceIndexBuffer = 0;
};

// The instance node's child on devices with instancing: all instances in
// one draw from its transform and colour buffers.
class InstanceNodeWithInstancing : public SceneNode {
 public:
  InstanceNodeWithInstancing(const SceneNodeTpl& tpl, int32_t maxInstances,
                             std::unique_ptr<InstanceNodeGeometryResource> geometry);
  ~InstanceNodeWithInstancing() override;

  static void describeInstance(SceneNode& node, int32_t contextId, int32_t updateMask,
                               InstanceSurface& surface, int32_t slot);
  void onAttach(SceneNode& parentNode) override;

  void upload(int32_t count, const float* transforms, const float* colors);
  int32_t getInstanceCount() const { return _instanceCount; }
  uint32_t getTransformBuffer() const { return _transformBuffer; }
  uint32_t getColorBuffer() const { return _colorBuffer; }
  const InstanceNodeGeometryResource* getGeometry() const { return _geometry.get(); }

 private:
  int32_t _maxInstances;
  int32_t _instanceCount = 0;
  // A clone of the instance node's geometry, owned here.
  std::unique_ptr<InstanceNodeGeometryResource> _geometry;
  uint32_t _colorBuffer = 0;
  uint32_t _transformBuffer = 0;
};

// One batch of up to 32 instances on devices without instancing.
class InstanceNodeWithFallback : public SceneNode {
 public:
  InstanceNodeWithFallback(const SceneNodeTpl& tpl, uint32_t instanceIndexBuffer, int32_t batchSize,
                           const InstanceNodeGeometryResource& batchGeometry);
  ~InstanceNodeWithFallback() override;

  static void describeDraw(SceneNode& node, int32_t contextId, int32_t updateMask,
                           DrawRecord& record);

  // count instances from the arrays' starts.
  void assign(int32_t count, const Matrix4f* transforms, const float* colors);
  int32_t getInstanceCount() const { return _instanceCount; }
  const std::vector<float>& getTransforms() const { return _transforms; }
  const std::vector<float>& getColors() const { return _colors; }

 private:
  int32_t _vertsPerInstance;
  int32_t _indicesPerInstance;
  int32_t _batchSize;
  int32_t _instanceCount = 0;
  uint32_t _instanceIndexBuffer;
  // The instance node's batch geometry, which outlives its children.
  const InstanceNodeGeometryResource& _geometry;
  std::vector<float> _transforms;
  std::vector<float> _colors;
};

}  // namespace Kiln3D
