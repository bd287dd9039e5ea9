#pragma once

#include <cstdint>
#include <string>

#include "kiln3d/animatable_node.h"
#include "kiln3d/bounding_box.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

class ModelNode;
struct DrawRecord;

namespace MeshNodeParams {
constexpr int32_t BatchStartI = 300;
constexpr int32_t BatchCountI = 301;
constexpr int32_t VertRStartI = 302;
constexpr int32_t VertREndI = 303;
constexpr int32_t LodLevelI = 304;
}  // namespace MeshNodeParams

struct MeshNodeTpl : SceneNodeTpl {
  MeshNodeTpl(const std::string& name_, CountedResourceRef<> material_)
      : SceneNodeTpl(SceneNodeTypes::Mesh, name_, std::move(material_)) {}
  uint32_t batchStart = 0;
  uint32_t batchCount = 0;
  uint32_t vertRStart = 0;
  uint32_t vertREnd = 0;  // inclusive
  uint32_t lodLevel = 0;
};

// A range of its model's geometry drawn with a material; lives only below
// a model, directly or through meshes and joints.
class MeshNode : public SceneNode, public IAnimatableNode {
 public:
  explicit MeshNode(const MeshNodeTpl& tpl);
  ~MeshNode() override;

  // The registry's functions of type 3.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);
  static void describeDraw(SceneNode& node, int32_t contextId, int32_t updateMask,
                           DrawRecord& record);

  int32_t getParamI(int32_t param) override;
  void setParamI(int32_t param, int32_t value) override;
  bool canAttach(const SceneNode& parent) const override;
  void onPostUpdate() override;
  void onAttach(SceneNode& parentNode) override;
  void onDetach(SceneNode& parentNode) override;
  void onTransformSet(bool asMatrix) override;

  const std::string& getAnimName() override { return _name; }
  IAnimatableNode* getAnimParent() override;
  Matrix4f& getAnimRelMatrix() override { return _relativeMatrix; }
  bool& getAnimIgnoreFlag() override { return _ignoreAnim; }

  uint32_t getBatchStart() const { return _batchStart; }
  uint32_t getBatchCount() const { return _batchCount; }
  uint32_t getVertRStart() const { return _vertRStart; }
  uint32_t getVertREnd() const { return _vertREnd; }
  ModelNode* getParentModel() const { return _parentModel; }
  void setParentModel(ModelNode* model) { _parentModel = model; }
  const BoundingBox& getLocalAABB() const { return _localBox; }
  // Set by the model.
  void setLocalAABB(const BoundingBox& box) { _localBox = box; }
  void setAABBDirect(const BoundingBox& box) { _bBox = box; }

 private:
  uint32_t _batchStart, _batchCount, _vertRStart, _vertREnd, _lodLevel;
  ModelNode* _parentModel = nullptr;
  BoundingBox _localBox;
  bool _ignoreAnim = false;
};

// The first model at or above node, or null.
ModelNode* findParentModel(SceneNode* node);
// Points the meshes and joints below node (not node itself) at model: a
// moved mesh or joint takes its own children along.
void adoptAnimatedSubtree(SceneNode& node, ModelNode* model);

}  // namespace Kiln3D
