#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/animation_resource.h"
#include "kiln3d/counted_resource_ref.h"

namespace Kiln3D {

class IAnimatableNode;

// A model's 16 animation stages and the nodes they drive. Higher layers
// take their share of the pose first; additive stages add to what the
// others made.
class StageAnimator {
 public:
  static constexpr uint32_t kStageCount = 16;

  struct Stage {
    CountedResourceRef<AnimationResource> anim;
    int32_t layer = 0;
    uint32_t startNodeId = 0;  // name hash; 0 drives every node
    float time = 0.0f;         // in frames
    float weight = 0.0f;
    bool additive = false;
  };

  StageAnimator();

  void registerNode(IAnimatableNode* node);
  void clearNodeList();
  // A stage of 16 or more is an API error; false also when the stage is
  // now empty.
  bool setupStage(int32_t stage, AnimationResource* anim, int32_t layer,
                  const std::string& startNode, bool additive);
  bool setStageParams(int32_t stage, float time, float weight);
  // Writes the blended pose into the nodes' relative matrices; false when
  // nothing changed since the last run.
  bool animate();

  const Stage& getStage(uint32_t stage) const { return _stages[stage]; }
  const std::vector<uint32_t>& getActiveOrder() const { return _activeOrder; }
  bool isDirty() const { return _dirty; }

 private:
  struct NodeRecord {
    IAnimatableNode* node = nullptr;
    const AnimEntity* entities[kStageCount] = {};
  };

  void mapNode(NodeRecord& record, uint32_t stage);
  void rebuildActiveOrder();
  void clearIgnoreFlags();
  void blendNode(NodeRecord& record, bool fast);

  Stage _stages[kStageCount];
  std::vector<uint32_t> _activeOrder;
  std::vector<NodeRecord> _nodeList;
  bool _dirty = false;
};

}  // namespace Kiln3D
