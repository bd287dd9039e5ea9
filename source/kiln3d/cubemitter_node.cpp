/*
 * Runs a particle emitter whose particles are the instances of an instance node. advanceTime
 * gathers elapsed time and follows the emission cycle; onPostUpdate then spends that time,
 * spawning what the rate curve owes, moving the living particles and uploading the result. Each
 * slot of _particles matches one matrix and one colour in the instance arrays, and a slot with no
 * life left is free for reuse. Settings are read from the resource, while the rate curve is the
 * node's own copy.
 */
#include "kiln3d/cubemitter_node.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/c_rand.h"
#include "core/random_number_generator.h"
#include "core/timeline_counter_guard.h"
#include "core/timer.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/stat_manager.h"

namespace Kiln3D {
namespace {

constexpr float kDegToRad = 3.14159265358979f / 180.0f;
constexpr int32_t kParticleTimer = 108;
constexpr int32_t kInstanceMax = static_cast<int32_t>(CubemitterNode::kMaxParticles);

InstanceNodeTpl instanceTemplate(const CubemitterNodeTpl& tpl) {
  return InstanceNodeTpl(tpl.name, tpl.material, tpl.geometry.get(), kInstanceMax);
}

}  // namespace

CubemitterNode::CubemitterNode(const InstanceNodeTpl& instanceTpl, const CubemitterNodeTpl& tpl)
    : InstanceNode(instanceTpl), _resource(tpl.cubemitter), _particles(kMaxParticles) {
  _nodeType = SceneNodeTypes::Cubemitter;
  takeRateCurve();
  auto* transforms = static_cast<float*>(mapParamV(InstanceNodeParams::TransformsV));
  for (uint32_t i = 0; i < _maxParticles; ++i) {
    float* m = transforms + i * 16;
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
  }
}

SceneNodeTpl* CubemitterNode::parsingFunc(const AttributeMap&) { return nullptr; }

SceneNode* CubemitterNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::Cubemitter) return nullptr;
  const auto* own = dynamic_cast<const CubemitterNodeTpl*>(&tpl);
  // A template without its resource is refused because the constructor dereferences it.
  if (!own || !own->cubemitter) return nullptr;
  return new CubemitterNode(instanceTemplate(*own), *own);
}

// A copy draws the random table anew.
void CubemitterNode::takeRateCurve() {
  _rateCurve.Assign(*_resource->data().emissionRate);
  _resourceLoadCount = _resource->getLoadCount();
}

void CubemitterNode::advanceTime(float dt) {
  const CubemitterData& data = _resource->data();
  _elapsed += dt;
  if (_resourceLoadCount != _resource->getLoadCount()) takeRateCurve();
  if (_elapsed > data.duration) {
    // Looping keeps the overshoot: with a duration of 2, 2.1 becomes 0.1. Without looping only the
    // spawning ends; living particles go on.
    if (data.loops) {
      _elapsed -= data.duration;
      takeRateCurve();
    } else {
      _active = false;
    }
  }
  // A hidden emitter gathers no time, so its particles freeze. The clock total only decides when a
  // step is due; its length comes from _pendingTime.
  if (_visibilityMode != Hidden) {
    _pendingTime += dt;
    const auto now = static_cast<int64_t>(sceneClockMs());
    _pendingClockMs += now - _lastClockMs;
    _lastClockMs = now;
  }
}

void CubemitterNode::setVisibilityMode(int32_t mode) {
  _visibilityMode = mode;
  if (mode != Hidden) markDirty(SceneNodeDirtyKind::Ancestors);
}

bool CubemitterNode::isFinished() const {
  if (_active) return false;
  if (_maxParticles == 0) return true;
  for (const CubemitterParticle& p : _particles)
    if (p.lifeLeft > 0.0f) return false;
  return true;
}

void CubemitterNode::setData(const veldrin::json::Node& json) {
  // Writes into the resource, so other nodes holding it see the change too. This node's rate curve
  // stays as it is until takeRateCurve runs.
  CubemitterResource::readCubemitterData(json, _resource->data());
}

void CubemitterNode::onPostUpdate() {
  const Vec3f world = _absoluteMatrix.getTrans();
  // A box still at its empty extremes becomes the emitter's position, padded by 0.01 so that no
  // axis has zero width.
  if (_bBox.min.x == FLT_MAX || _bBox.min.y == FLT_MAX || _bBox.min.z == FLT_MAX ||
      _bBox.max.x == -FLT_MAX || _bBox.max.y == -FLT_MAX || _bBox.max.z == -FLT_MAX) {
    _bBox.addPoint(world);
    if (_bBox.min.x == _bBox.max.x) _bBox.max.x += 0.01f;
    if (_bBox.min.y == _bBox.max.y) _bBox.max.y += 0.01f;
    if (_bBox.min.z == _bBox.max.z) _bBox.max.z += 0.01f;
  }

  const EngineConfig& config = Modules::config();
  // Without vsync a step waits until more than 15 ms have gathered. The pending time is kept for a
  // later step.
  if (!(_pendingTime > 0.0f) || !(config.vsync || _pendingClockMs > 15) ||
      _visibilityMode == Hidden)
    return;
  ++_frameCounter;
  // Far emitters step on odd counts only. The skipped time stays pending, so the next step is
  // longer and motion keeps its pace.
  if (_visibilityMode == Far && _frameCounter % 2 == 0) return;

  veldrin::perfmon::Timer* timer =
      config.gatherTimeStats ? Modules::stats().getTimer(kParticleTimer) : nullptr;
  if (timer) timer->Start();
  const CubemitterData& data = _resource->data();
  if (_active) _spawnAccumulator += _rateCurve.Evaluate(_elapsed / data.duration) * _pendingTime;
  // Clamped before the conversion: a huge or negative rate owes nothing
  // that cannot spawn.
  const float owed =
      std::clamp(std::trunc(_spawnAccumulator), 0.0f, static_cast<float>(_maxParticles));
  // Reads _pendingTime as its step length, so the reset must follow.
  updateAndSpawn(static_cast<int32_t>(owed));
  _pendingTime = 0.0f;
  _pendingClockMs = 0;
  // Carries the fraction on: a rate of 50 over 0.03 owes 1.5, spawns 1 and keeps 0.5. Whole
  // particles that found no free slot are not owed later.
  _spawnAccumulator -= std::trunc(_spawnAccumulator);
  if (timer) timer->Stop();

  if (Modules::renderDevice().caps().instancing)
    uploadInstanced(kInstanceMax);
  else
    uploadFallback(kInstanceMax);
  InstanceNode::onPostUpdate();
}

// Spawns first, so new particles take their first step at once. The box is then rebuilt from those
// still alive, or from the emitter's position when there are none.
void CubemitterNode::updateAndSpawn(int32_t count) {
  veldrin::perfmon::TimelineCounterGuard counter("cubemitter:updateAndSpawn");
  _bBox = BoundingBox();
  for (uint32_t slot = 0; slot < _maxParticles && count > 0; ++slot) {
    if (_particles[slot].lifeLeft <= 0.0f) {
      spawnParticle(slot);
      --count;
    }
  }
  bool extended = false;
  for (uint32_t slot = 0; slot < _maxParticles; ++slot) {
    updateParticle(slot);
    if (_particles[slot].lifeLeft > 0.0f) {
      _bBox.addPoint(_particles[slot].position);
      extended = true;
    }
  }
  if (!extended) _bBox.addPoint(_absoluteMatrix.getTrans());
}

void CubemitterNode::spawnParticle(uint32_t slot) {
  const CubemitterData& data = _resource->data();
  veldrin::math::RandomNumberGenerator& rng = veldrin::math::GetDefaultRng();
  CubemitterParticle& p = _particles[slot];
  // Kept for life, so evaluateChannels draws the same random values for this particle at every
  // step.
  p.seed = veldrin::core::CRand();
  p.lifeLeft = p.lifeTotal = data.lifetimeStart->EvaluateRandom(0.0f);
  p.position = _absoluteMatrix.getTrans();
  p.accumulatedVelocity = Vec3f();
  const float* a = _absoluteMatrix.x;
  if (data.surface == CubemitterData::Rectangle) {
    const float u = rng.GetReal<float>(-data.originWidth / 2, data.originWidth / 2);
    const float v = rng.GetReal<float>(-data.originHeight / 2, data.originHeight / 2);
    p.position = p.position + Vec3f{a[0], a[1], a[2]} * u + Vec3f{a[4], a[5], a[6]} * v;
  }
  const float angle = data.emissionAngle->EvaluateRandom(0.0f);
  const auto phi = static_cast<float>(rng.GetReal<double>(0.0, 6.283));
  Matrix4f rotation = _absoluteMatrix;
  // The translation is cleared because only a direction is wanted. Read from the right, -z is
  // tilted by angle, spun by phi and carried into the emitter's axes, so the random phi spreads
  // one angle into a cone.
  rotation.x[12] = rotation.x[13] = rotation.x[14] = 0.0f;
  rotation = rotation * Matrix4f::rotation(Quaternion::fromEuler(0.0f, 0.0f, phi)) *
             Matrix4f::rotation(Quaternion::fromEuler(angle * kDegToRad, 0.0f, 0.0f));
  p.direction = (rotation * Vec3f{0.0f, 0.0f, -1.0f}).normalized();
  p.speed = p.startSpeed = data.speedStart->EvaluateRandom(0.0f);
  p.startScale = data.scaleStart->EvaluateRandom(0.0f);
}

void CubemitterNode::updateParticle(uint32_t slot) {
  CubemitterParticle& p = _particles[slot];
  float* m = static_cast<float*>(mapParamV(InstanceNodeParams::TransformsV)) + slot * 16;
  // A zero matrix collapses a dead instance to a single point.
  if (p.lifeLeft <= 0.0f) {
    std::memset(m, 0, 16 * sizeof(float));
    m[15] = 1.0f;
    return;
  }
  const float dt = _pendingTime;
  // Taken before the life is reduced, so the first step evaluates at 0. With 1.5 of 2 left, t is
  // 0.25.
  const float t = 1.0f - p.lifeLeft / p.lifeTotal;
  p.lifeLeft -= dt;
  evaluateChannels(p.seed, t);
  const auto& c = _channelValues;
  // Channels 0 to 2 act as an acceleration summed over time, 3 to 5 as a velocity applied
  // directly.
  p.accumulatedVelocity = p.accumulatedVelocity + Vec3f{c[0], c[1], c[2]} * dt;
  // Uses the speed left by the previous step, or startSpeed at first; the speed channel is applied
  // further down.
  p.position = p.position + p.direction * (p.speed * dt);
  p.position = p.position + (Vec3f{c[3], c[4], c[5]} + p.accumulatedVelocity) * dt;

  float* color = static_cast<float*>(mapParamV(InstanceNodeParams::ColorsV)) + slot * 4;
  for (int i = 0; i < 4; ++i) color[i] = c[static_cast<size_t>(6 + i)];
  const float s = c[10] * p.startScale;
  p.speed = c[11] * p.startSpeed;

  const float cx = std::cos(c[12] * kDegToRad), sx = std::sin(c[12] * kDegToRad);
  const float cy = std::cos(c[13] * kDegToRad), sy = std::sin(c[13] * kDegToRad);
  const float cz = std::cos(c[14] * kDegToRad), sz = std::sin(c[14] * kDegToRad);
  // Rotation by the three channel angles times one uniform scale. The emitter's matrix is not
  // applied here, so moving the emitter leaves living particles where they are.
  m[0] = cz * cy * s;
  m[1] = -sz * cy * s;
  m[2] = sy * s;
  m[4] = (sx * cz * sy + sz * cx) * s;
  m[5] = (cz * cx - sy * sx * sz) * s;
  m[6] = -sx * cy * s;
  m[8] = (sz * sx - cz * cx * sy) * s;
  m[9] = (sy * cx * sz + sx * cz) * s;
  m[10] = cy * cx * s;
  m[12] = p.position.x;
  m[13] = p.position.y;
  m[14] = p.position.z;
  m[3] = m[7] = m[11] = 0.0f;
  m[15] = 1.0f;
}

void CubemitterNode::evaluateChannels(int32_t seed, float t) {
  const CubemitterChannelTable& table = _resource->channelTable();
  const auto value = [&](int32_t k) {
    const auto& sample = table.samples[static_cast<size_t>(k)];
    // Wrapping 32-bit product; the remainder keeps its sign.
    const auto product =
        static_cast<int32_t>(static_cast<uint32_t>(seed) * static_cast<uint32_t>(k) * 8121u);
    // f lies between -1 and 1, and a negative one goes below the low value: bounds 2 and 4 with f
    // = -0.5 give 1.
    const float f = static_cast<float>(product % 134456) / 134456.0f;
    return sample[1] + f * (sample[2] - sample[1]);
  };
  for (size_t i = 0; i < _channelValues.size(); ++i) {
    const int32_t first = table.channels[i][0];
    const int32_t count = table.channels[i][1];
    if (count < 1) {
      _channelValues[i] = 0.0f;
      continue;
    }
    const int32_t last = first + count - 1;
    if (count < 2 || t < table.samples[static_cast<size_t>(first)][0]) {
      _channelValues[i] = value(first);
    } else if (t >= 1.0f || t >= table.samples[static_cast<size_t>(last)][0]) {
      _channelValues[i] = value(last);
    } else {
      // Finds the first sample later than t. The one before it is not later, so the divisor below
      // is above zero. Values 1 at 0.2 and 3 at 0.6 give 1.5 at t = 0.3.
      int32_t k = first + 1;
      while (k < last && !(table.samples[static_cast<size_t>(k)][0] > t)) ++k;
      const auto& a = table.samples[static_cast<size_t>(k - 1)];
      const auto& b = table.samples[static_cast<size_t>(k)];
      const float va = value(k - 1);
      _channelValues[i] = va + (t - a[0]) / (b[0] - a[0]) * (value(k) - va);
    }
  }
}

}  // namespace Kiln3D
