#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/guard.h"
#include "csg/point.h"
#include "csg/transform.h"
#include "lib/lua/luabind.h"

namespace veldrin::res {
class Animation;
class ResourceManager;
}  // namespace veldrin::res

namespace veldrin::client {

class RenderEntity;
class Skeleton;
struct FrameStartInfo;

// Plays skeletal animations on one render entity: a stack of which only
// the top advances and poses the bones, blending from the pose captured
// at the last stop, with optional extra bone transforms (facing) and
// one-off custom poses. Advances by the frame's game time.
class AnimationController {
 public:
  explicit AnimationController(RenderEntity& entity);
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  // The new entry's id (1, 2, ...), or 0 when refused; an end of -1 is the
  // animation's duration, loops 0 endless.
  int StartAnimation(const std::shared_ptr<res::Animation>& animation, int startTimeMs,
                     int endTimeMs, float speedFactor, int loops, int blendTimeMs);
  bool StopAnimation(int id);
  void Update(const FrameStartInfo& info);
  bool ApplyCustomPose(const std::string& animationName, int timeMs);
  void RotateBonesToFace(const csg::Point3& point);
  void ClearBoneTransforms();
  // A Lua table of bone names; earlier names stay.
  void SetBoneTransformNodes(const luabind::object& bones);

  std::shared_ptr<res::Animation> GetAnimation(const std::string& name);
  bool HasAnimation(const std::string& name);
  const std::string& GetAnimationRoot();

  RenderEntity& GetEntity() const { return _entity; }
  size_t GetStackSize() const { return _stack.size(); }

 private:
  struct AnimationEntry {
    int id = 0;
    std::shared_ptr<res::Animation> animation;
    int start_time = 0;
    int end_time = 0;
    float speed = 1;
    int loops = 0;
    int time = 0;
    int loop_count = 0;
  };
  using PoseCallback = std::function<void(const std::string&, const csg::Transform&)>;

  void Pose(const PoseCallback& callback);
  void ApplyBoneTransform(const std::string& bone, const csg::Transform& transform);

  RenderEntity& _entity;
  res::ResourceManager& _resources;
  Skeleton& _skeleton;
  core::Guard _frameStartGuard;
  std::string _animationRoot;
  int _nextId = 1;
  std::vector<AnimationEntry> _stack;
  bool _hasCapturedPose = false;
  std::unordered_map<std::string, csg::Transform> _capturedPose;
  int _blendTotal = 0;
  int _blendRemaining = 0;
  std::optional<csg::Transform> _boneTransform;
  std::unordered_set<std::string> _boneTransformNodes;
};

// "[AnimationController for " + the render entity's name + "]".
std::ostream& operator<<(std::ostream& out, const AnimationController& controller);

}  // namespace veldrin::client
