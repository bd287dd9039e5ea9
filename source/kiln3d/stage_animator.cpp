/*
 * Blends up to 16 animation stages into one relative matrix per registered node. setupStage and
 * registerNode look up each node's entity per stage ahead of time, so animate does no name
 * lookups. Changes set a shared dirty flag; animate does nothing until it is set, then walks the
 * nodes and clears it. rebuildActiveOrder fixes the order in which blendNode visits the stages,
 * and that order decides how the weights are shared out, so it must be rebuilt whenever a stage's
 * animation, layer or additive flag changes.
 */
#include "kiln3d/stage_animator.h"

#include <algorithm>
#include <cmath>

#include "kiln3d/animatable_node.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/modules.h"
#include "kiln3d/stat_manager.h"

namespace Kiln3D {

namespace {

// The id under which StatManager::getTimer hands out its animation timer.
constexpr int32_t kAnimationTimer = 106;

struct Pose {
  Vec3f trans;
  Quaternion rot{0, 0, 0, 0};
  Vec3f scale;
};

float Dot(const Quaternion& a, const Quaternion& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Normalised linear interpolation from q towards r by f, along the shorter
// arc. A zero result stays zero.
Quaternion Nlerp(const Quaternion& q, const Quaternion& r, float f) {
  Quaternion out;
  if (Dot(q, r) < 0) {
    // A negative dot product means r lies on the far side; q - (q + r) * f blends towards -r,
    // which is the same rotation reached the shorter way.
    out = {q.x - (q.x + r.x) * f, q.y - (q.y + r.y) * f, q.z - (q.z + r.z) * f,
           q.w - (q.w + r.w) * f};
  } else {
    out = {q.x + (r.x - q.x) * f, q.y + (r.y - q.y) * f, q.z + (r.z - q.z) * f,
           q.w + (r.w - q.w) * f};
  }
  const float length = std::sqrt(Dot(out, out));
  if (!(length > 0)) return out;
  return {out.x / length, out.y / length, out.z / length, out.w / length};
}

Quaternion Product(const Quaternion& a, const Quaternion& b) {
  return {a.y * b.z - a.z * b.y + a.w * b.x + a.x * b.w,
          a.z * b.x - a.x * b.z + a.w * b.y + a.y * b.w,
          a.x * b.y - a.y * b.x + a.w * b.z + a.z * b.w,
          a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

Quaternion Inverse(const Quaternion& q) {
  const float lengthSq = Dot(q, q);
  // Gives zero instead of dividing by a zero length.
  if (!(lengthSq > 0)) return {0, 0, 0, 0};
  return {-q.x / lengthSq, -q.y / lengthSq, -q.z / lengthSq, q.w / lengthSq};
}

Vec3f Lerp(const Vec3f& a, const Vec3f& b, float f) { return a + (b - a) * f; }

// The frame a time falls on and the fraction towards the next one. Times
// below 0 (or NaN) read as 0, times past the 32-bit frame range as its end:
// converting them to an integer is undefined.
struct FramePos {
  uint32_t base = 0;
  uint32_t next = 0;
  float fraction = 0.0f;
};

// frameCount must not be 0, because of the modulo; callers skip entities without frames. With 10
// frames, time 12.25 gives base 2, next 3 and fraction 0.25. Time 9.5 gives base 9 and next 9: the
// last frame is held, not blended into frame 0.
FramePos FrameAt(float time, uint32_t frameCount) {
  constexpr float kLargest = 4294967040.0f;  // the largest float below 2^32
  if (!(time > 0)) time = 0;
  if (time > kLargest) time = kLargest;
  const uint32_t whole = static_cast<uint32_t>(time);
  FramePos pos;
  pos.base = whole % frameCount;
  pos.next = std::min(pos.base + 1, frameCount - 1);
  pos.fraction = time - static_cast<float>(whole);
  return pos;
}

Pose Sample(const AnimEntity& entity, float time, bool interpolate) {
  const FramePos pos = FrameAt(time, static_cast<uint32_t>(entity.frames.size()));
  const AnimFrame& a = entity.frames[pos.base];
  if (!interpolate || entity.frames.size() == 1) return {a.transVec, a.rotQuat, a.scaleVec};
  const AnimFrame& b = entity.frames[pos.next];
  return {Lerp(a.transVec, b.transVec, pos.fraction), Nlerp(a.rotQuat, b.rotQuat, pos.fraction),
          Lerp(a.scaleVec, b.scaleVec, pos.fraction)};
}

}  // namespace

// The order never holds more than one entry per stage, so rebuilding it needs no further
// allocation.
StageAnimator::StageAnimator() { _activeOrder.reserve(kStageCount); }

// Maps the node against stages that are already set up, so nodes and stages may be added in either
// order. The pointer is kept but not owned, and must stay valid until clearNodeList.
void StageAnimator::registerNode(IAnimatableNode* node) {
  _nodeList.emplace_back();
  _nodeList.back().node = node;
  for (uint32_t s = 0; s < kStageCount; ++s) mapNode(_nodeList.back(), s);
}

void StageAnimator::clearNodeList() { _nodeList.clear(); }

void StageAnimator::mapNode(NodeRecord& record, uint32_t stage) {
  _dirty = true;
  record.entities[stage] = nullptr;
  const Stage& s = _stages[stage];
  if (!s.anim) return;
  if (s.startNodeId != 0) {
    // The walk starts at the node itself, so the start node is driven along with its descendants.
    // A node that reaches the root without a match keeps a null entity for this stage.
    IAnimatableNode* walk = record.node;
    while (walk && AnimationResource::hashName(walk->getAnimName()) != s.startNodeId)
      walk = walk->getAnimParent();
    if (!walk) return;
  }
  record.entities[stage] =
      s.anim->findEntity(AnimationResource::hashName(record.node->getAnimName()));
}

bool StageAnimator::setupStage(int32_t stage, AnimationResource* anim, int32_t layer,
                               const std::string& startNode, bool additive) {
  if (stage < 0 || stage >= static_cast<int32_t>(kStageCount)) {
    Modules::setError("Invalid stage in k3dSetupModelAnimStage", nullptr);
    return false;
  }
  Stage& s = _stages[stage];
  s.anim.reset(anim);
  s.layer = layer;
  s.startNodeId = AnimationResource::hashName(startNode);
  s.additive = additive;
  // Runs for a null anim too: the records hold raw pointers into the stage's previous animation,
  // and these must be replaced or cleared before the next animate.
  for (NodeRecord& record : _nodeList) mapNode(record, static_cast<uint32_t>(stage));
  rebuildActiveOrder();
  if (!s.anim) return false;
  s.time = 0;
  s.weight = 1;
  clearIgnoreFlags();
  _dirty = true;
  return true;
}

bool StageAnimator::setStageParams(int32_t stage, float time, float weight) {
  if (stage < 0 || stage >= static_cast<int32_t>(kStageCount)) {
    Modules::setError("Invalid stage in k3dSetModelAnimParams", nullptr);
    return false;
  }
  Stage& s = _stages[stage];
  // An empty stage returns false without setting an API error, unlike an index out of range.
  if (!s.anim) return false;
  s.time = time;
  s.weight = weight;
  clearIgnoreFlags();
  _dirty = true;
  return true;
}

// New stage settings cancel any pending request to skip a node, so the next animate writes all
// nodes that have a pose.
void StageAnimator::clearIgnoreFlags() {
  for (NodeRecord& record : _nodeList) record.node->getAnimIgnoreFlag() = false;
}

void StageAnimator::rebuildActiveOrder() {
  _activeOrder.clear();
  for (uint32_t i = 0; i < kStageCount; ++i) {
    if (!_stages[i].anim || _stages[i].additive) continue;
    // Inserting before the first entry of an equal or lower layer sorts layers from high to low
    // and, within a layer, puts the later stage first. Stages 0, 1 and 2 on layers 1, 5 and 1 end
    // up as 1, 2, 0.
    const auto at = std::find_if(_activeOrder.begin(), _activeOrder.end(), [&](uint32_t other) {
      return _stages[other].layer <= _stages[i].layer;
    });
    _activeOrder.insert(at, i);
  }
  for (uint32_t i = 0; i < kStageCount; ++i) {
    if (_stages[i].anim && _stages[i].additive) _activeOrder.push_back(i);
  }
}

bool StageAnimator::animate() {
  if (!_dirty || _activeOrder.empty()) return false;
  const EngineConfig& options = Modules::config();
  veldrin::perfmon::Timer* timer =
      options.gatherTimeStats ? Modules::stats().getTimer(kAnimationTimer) : nullptr;
  if (timer) timer->Start();
  const bool fast = options.fastAnimation;
  for (NodeRecord& record : _nodeList) {
    bool& ignore = record.node->getAnimIgnoreFlag();
    // The flag works once: the node keeps its matrix for this run and is animated again in the
    // next.
    if (ignore) {
      ignore = false;
      continue;
    }
    // With a single stage there is nothing to blend, so the frame's baked matrix is copied without
    // composing one from a pose.
    if (fast && _activeOrder.size() == 1) {
      const AnimEntity* entity = record.entities[_activeOrder[0]];
      if (!entity || entity->frames.empty()) continue;
      const uint32_t frameCount = static_cast<uint32_t>(entity->frames.size());
      const uint32_t frame =
          frameCount == 1 ? 0 : FrameAt(_stages[_activeOrder[0]].time, frameCount).base;
      record.node->getAnimRelMatrix() = entity->frames[frame].bakedTransMat;
      continue;
    }
    blendNode(record, fast);
  }
  if (timer) timer->Stop();
  _dirty = false;
  return true;
}

void StageAnimator::blendNode(NodeRecord& record, bool fast) {
  Pose acc;
  bool applied = false;
  float remaining = 1.0f;
  float layerSum = 0.0f;
  int32_t currentLayer = 0;
  for (size_t p = 0; p < _activeOrder.size(); ++p) {
    const Stage& s = _stages[_activeOrder[p]];
    if (p == 0 || s.layer != currentLayer) {
      // Each layer leaves the next what its own weights did not use. With weight 0.25 on the top
      // layer and 1 on the one below, remaining falls to 0.75 and the lower pose is blended in by
      // 0.75, leaving 25% of the upper pose.
      remaining *= 1.0f - std::min(layerSum, 1.0f);
      layerSum = 0.0f;
      for (size_t q = p; q < _activeOrder.size() && _stages[_activeOrder[q]].layer == s.layer; ++q)
        layerSum += _stages[_activeOrder[q]].weight;
      currentLayer = s.layer;
    }
    const AnimEntity* entity = record.entities[_activeOrder[p]];
    // The weight test also keeps the division by layerSum below away from zero.
    if (!entity || layerSum < 1e-6f || entity->frames.empty()) continue;
    const Pose pose = Sample(*entity, s.time, !fast);
    if (!s.additive) {
      const float factor = remaining * (s.weight / layerSum);
      if (!applied) {
        // The first pose is taken whole whatever its weight, as there is nothing yet to blend it
        // with; later factors then reduce its share.
        acc = pose;
      } else {
        acc.trans = Lerp(acc.trans, pose.trans, factor);
        acc.scale = Lerp(acc.scale, pose.scale, factor);
        acc.rot = Nlerp(acc.rot, pose.rot, factor);
      }
      applied = true;
      continue;
    }
    // Additive stages come last: one that finds no pose has nothing to add
    // to, and the node keeps its transformation.
    if (!applied) continue;
    // Frame 0 is the reference pose: an additive stage contributes its difference from that frame,
    // scaled by the weight.
    const AnimFrame& ref = entity->frames[0];
    const float w = s.weight;
    acc.trans = acc.trans + (pose.trans - ref.transVec) * w;
    // Scale changes by ratio. With acc 2, pose 3, reference 1.5 and weight 0.5, the full result
    // would be 4 and half the way there is 3.
    acc.scale =
        Vec3f(acc.scale.x + w * (acc.scale.x * (pose.scale.x / ref.scaleVec.x) - acc.scale.x),
              acc.scale.y + w * (acc.scale.y * (pose.scale.y / ref.scaleVec.y) - acc.scale.y),
              acc.scale.z + w * (acc.scale.z * (pose.scale.z / ref.scaleVec.z) - acc.scale.z));
    acc.rot = Nlerp(acc.rot, Product(acc.rot, Product(Inverse(ref.rotQuat), pose.rot)), w);
  }
  if (!applied) return;
  record.node->getAnimRelMatrix() = Matrix4f::translation(acc.trans.x, acc.trans.y, acc.trans.z) *
                                    Matrix4f::rotation(acc.rot) *
                                    Matrix4f::scaling(acc.scale.x, acc.scale.y, acc.scale.z);
}

}  // namespace Kiln3D
