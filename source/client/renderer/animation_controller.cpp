/*
 * Plays animations on one entity's skeleton. Started animations form a stack of which only the top
 * entry advances and shows; those below keep their time until everything above them is stopped.
 * Each frame moves the top entry's clock, works out its pose and writes it to the bone nodes.
 * Stopping an entry captures the pose on screen, and a later start can blend from that capture
 * into its own animation. An extra rotation for chosen bones is mixed in at the last step, where
 * transforms reach the nodes.
 */
#include "client/renderer/animation_controller.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <ostream>

#include "client/renderer/render_entity.h"
#include "client/renderer/render_services.h"
#include "core/assert.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "csg/matrix4.h"
#include "game_engine/render_node.h"
#include "lib/json/node.h"
#include "om/components/mob.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "resources/animation.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

constexpr float kMinSpeed = 0.01f;
constexpr float kPi = 3.14159265358979323846f;

// The table's "animation_root"; false when the table cannot be read.
bool ReadAnimationRoot(res::ResourceManager& resources, const std::string& table,
                       std::string& root) {
  if (table.empty()) return false;
  bool found = false;
  // Reading the table counts as success even when it has no "animation_root"; `root` is then
  // empty. If the table cannot be read, `root` is left as it was.
  resources.TryLookupJson(table, [&](const json::Node& node) {
    root = node.Get<std::string>("animation_root", std::string());
    found = true;
  });
  return found;
}

}  // namespace

AnimationController::AnimationController(RenderEntity& entity)
    : _entity(entity),
      _resources(*entity.GetServices().GetProcess().resources),
      _skeleton(entity.GetSkeleton()) {
  // The callback captures `this`, so the guard is kept as a member to tie the subscription to the
  // controller's lifetime.
  _frameStartGuard = entity.GetServices().OnRenderFrameStart([this](const FrameStartInfo& info) {
    perfmon::TimelineCounterGuard counter("update animation");
    Update(info);
  });
}

AnimationController::~AnimationController() = default;

// Returns the id that StopAnimation takes, or 0 when an argument is refused, in which case the
// stack and the running blend are untouched.
int AnimationController::StartAnimation(const std::shared_ptr<res::Animation>& animation, int start,
                                        int end, float speed, int loops, int blend) {
  ASSERT(animation);
  const int duration = animation->GetDuration();
  if (start < 0 || start >= duration) {
    LOG(renderer.animation, 1) << *animation << "; startTimeMs = " << start << " not in range [0, "
                               << duration << "]";
    return 0;
  }
  // -1 stands for the full length. For a duration of 1000, start may be 0 to 999 and end may be
  // start + 1 to 1000.
  if (end == -1) end = duration;
  if (!(start < end && end <= duration)) {
    LOG(renderer.animation, 1) << *animation << "; endTimeMs = " << end
                               << " not in range (startTimeMs, " << duration << ")";
    return 0;
  }
  // Zero and negative speeds are raised as well, so time never runs backwards.
  if (speed < kMinSpeed) {
    LOG(renderer.animation, 3) << "animation " << *animation << " speedFactor = " << speed
                               << " clamped to 0.01";
    speed = kMinSpeed;
  }
  // Zero is allowed and means looping until stopped: Update ends an animation only when `loops` is
  // positive.
  if (loops < 0) {
    LOG(renderer.animation, 1) << *animation << "; loops = " << loops << " < 0";
    return 0;
  }
  if (blend < 0) {
    LOG(renderer.animation, 1) << "can't switch to animation " << *animation
                               << "; blendTimeMs = " << blend << " < 0";
    return 0;
  }
  const int id = _nextId++;
  _stack.push_back(AnimationEntry{id, animation, start, end, speed, loops, start, 0});
  LOG(renderer.animation, 5) << "started " << *animation << " on entity " << _entity.GetName()
                             << "; stack size: " << _stack.size();
  // A blend may not outlast the playing time: 2 loops from 200 to 700 last 1000, so a blend of
  // 2000 is cut to 1000. Endless loops have no such limit.
  _blendTotal = loops != 0 ? std::min(loops * (end - start), blend) : blend;
  _blendRemaining = _blendTotal;
  // Posed at once, so the new animation shows without waiting for the next Update.
  Pose([this](const std::string& bone, const csg::Transform& t) { ApplyBoneTransform(bone, t); });
  return id;
}

// Captures and removes, but writes nothing to the bones: the entry below shows from the next
// Update, and with an empty stack the bones stay as they are. Returns false for an unknown id.
bool AnimationController::StopAnimation(int id) {
  for (auto entry = _stack.rbegin(); entry != _stack.rend(); ++entry) {
    if (entry->id != id) continue;
    LOG(renderer.animation, 5) << "stopping " << *entry->animation << " on entity "
                               << _entity.GetName() << " at time " << entry->time << "/"
                               << entry->end_time << "; stack size: " << (_stack.size() - 1);
    // The top entry is posed, blend and all: that is what is on screen.
    Pose([this](const std::string& bone, const csg::Transform& t) { _capturedPose[bone] = t; });
    _hasCapturedPose = true;
    // A reverse iterator's base() lies one past its element, so it is advanced first to make
    // base() point at this entry.
    _stack.erase(std::next(entry).base());
    return true;
  }
  return false;
}

void AnimationController::Update(const FrameStartInfo& info) {
  if (_stack.empty() || info.frame_time == 0) return;
  // Blending runs on frame time, not scaled by the animation's speed; the min stops it at exactly
  // zero.
  if (_blendRemaining > 0) _blendRemaining -= std::min(_blendRemaining, info.frame_time);
  AnimationEntry& top = _stack.back();
  top.time += static_cast<int>(static_cast<float>(info.frame_time) * top.speed);
  if (top.time > top.end_time) {
    const int length = top.end_time - top.start_time;
    top.loop_count += top.time / length;
    top.time %= length;
  }
  // The last loop done, the entry is held just before its end, at 999 for an end of 1000. It stays
  // on the stack in that pose until StopAnimation removes it.
  if (top.loops > 0 && top.loop_count >= top.loops) top.time = top.end_time - 1;
  Pose([this](const std::string& bone, const csg::Transform& t) { ApplyBoneTransform(bone, t); });
}

// Hands each bone's transform to the callback instead of writing it, so the same calculation
// serves both for showing a pose and for capturing one.
void AnimationController::Pose(const PoseCallback& callback) {
  if (_stack.empty()) return;
  const AnimationEntry& top = _stack.back();
  // The captured pose's share, falling from 1 to 0: with 50 of 200 left it is 0.25. A total of
  // zero is caught before the division.
  const float weight = _blendTotal > 0
                           ? static_cast<float>(_blendRemaining) / static_cast<float>(_blendTotal)
                           : 0.0f;
  const bool blending = _hasCapturedPose && _blendRemaining > 0;
  top.animation->MoveNodes(
      top.time, _skeleton.GetScale(), [&](const std::string& bone, const csg::Transform& pose) {
        if (!blending) {
          callback(bone, pose);
          return;
        }
        const csg::Transform& from = _capturedPose[bone];  // the default when missing
        // During a capture the callback overwrites the very entry `from` refers to; that works
        // because the blended result is computed before the callback runs.
        callback(bone, csg::Interpolate(pose, from, std::clamp(weight, 0.0f, 1.0f)));
      });
}

void AnimationController::ApplyBoneTransform(const std::string& bone,
                                             const csg::Transform& transform) {
  csg::Matrix4 m;
  transform.GetMatrix(m);
  // The extra rotation needs both a stored transform and the bone's name in the set. Bones without
  // a node are passed over below.
  if (_boneTransform && _boneTransformNodes.count(bone)) {
    csg::Matrix4 extra;
    _boneTransform->GetMatrix(extra);
    m = extra * m;
  }
  if (const std::shared_ptr<game_engine::RenderNode> node = _skeleton.GetBoneNode(bone)) {
    node->SetTransform(m);
  }
}

// Poses the bones directly and leaves the stack alone, so a playing animation overwrites the pose
// at its next Update. For a duration of 1000, a time of 1500 becomes 1000 and -5 becomes 0.
bool AnimationController::ApplyCustomPose(const std::string& name, int timeMs) {
  const std::shared_ptr<res::Animation> animation = GetAnimation(name);
  if (!animation) return false;
  int t = std::min(animation->GetDuration(), timeMs);
  if (t < 1) t = 0;
  animation->MoveNodes(t, _skeleton.GetScale(),
                       [this](const std::string& bone, const csg::Transform& pose) {
                         ApplyBoneTransform(bone, pose);
                       });
  return true;
}

void AnimationController::RotateBonesToFace(const csg::Point3& point) {
  float angle = 0;
  const std::shared_ptr<om::Entity> entity = _entity.GetEntity();
  const std::shared_ptr<om::Mob> mob = entity ? entity->GetComponent<om::Mob>() : nullptr;
  if (mob) {
    std::weak_ptr<om::Entity> root;
    const csg::Point3 p = mob->GetWorldLocation(root);
    const double dx = point.x - p.x;
    const double dz = point.z - p.z;
    // A point straight above or below gives no direction, so the earlier rotation is kept.
    if (dx == 0 && dz == 0) return;
    // Angle zero faces -z: dx 0, dz -1 gives 90 - 90 = 0 degrees, while dx 1, dz 0 gives -90,
    // brought to 270 below.
    angle = static_cast<float>(std::atan2(-dz, dx) - std::atan2(1.0, 0.0));
    if (angle < 0) angle += 2 * kPi;
  }
  // Only stored here; the bones turn the next time a pose is applied.
  _boneTransform =
      csg::Transform(csg::Point3(0, 0, 0), csg::Quaternion(csg::Point3(0, 1, 0), angle));
}

void AnimationController::ClearBoneTransforms() {
  if (!_boneTransform) return;
  _boneTransform.reset();
  // Posed again so the rotation goes at once; the set of bone names is kept for the next one.
  Pose([this](const std::string& bone, const csg::Transform& t) { ApplyBoneTransform(bone, t); });
}

// Adds to the names already set and removes none. Table keys are ignored, as are values that are
// neither strings nor numbers.
void AnimationController::SetBoneTransformNodes(const luabind::object& bones) {
  ASSERT(luabind::type(bones) == LUA_TTABLE);
  for (luabind::iterator value(bones), end; value != end; ++value) {
    const int type = luabind::type(*value);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
      _boneTransformNodes.insert(luabind::object_cast<std::string>(*value));
    }
  }
}

// A root that was found is kept for good; while it is empty, each call searches again.
const std::string& AnimationController::GetAnimationRoot() {
  if (!_animationRoot.empty()) return _animationRoot;
  const std::shared_ptr<om::Entity> entity = _entity.GetEntity();
  const std::shared_ptr<om::RenderInfo> renderInfo =
      entity ? entity->GetComponent<om::RenderInfo>() : nullptr;
  if (!renderInfo) return _animationRoot;
  if (ReadAnimationRoot(_resources, renderInfo->GetAnimationTable(), _animationRoot))
    return _animationRoot;
  // The definition may name a table that works where the component's fails.
  std::string table;
  try {
    _resources.LookupJson(entity->GetUri(), [&](const json::Node& node) {
      table = node.Get<std::string>("components.render_info.animation_table", std::string());
    });
  } catch (const std::exception&) {
    return _animationRoot;
  }
  // Success is written back to the component, so it then names the table that could be read.
  if (ReadAnimationRoot(_resources, table, _animationRoot)) renderInfo->SetAnimationTable(table);
  return _animationRoot;
}

// Null when the lookup throws, which ApplyCustomPose turns into false.
std::shared_ptr<res::Animation> AnimationController::GetAnimation(const std::string& name) {
  const std::string path = GetAnimationRoot() + "/" + name;
  try {
    return _resources.LookupAnimation(path);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool AnimationController::HasAnimation(const std::string& name) {
  const std::string& root = GetAnimationRoot();
  if (root.empty()) return false;
  try {
    // Only resolves the path, without loading the animation; a path that cannot be resolved counts
    // as absent.
    return !_resources.ConvertToCanonicalPath(root + "/" + name, ".json").empty();
  } catch (const std::exception&) {
    return false;
  }
}

std::ostream& operator<<(std::ostream& out, const AnimationController& controller) {
  return out << "[AnimationController for " << controller.GetEntity().GetName() << "]";
}

}  // namespace veldrin::client
