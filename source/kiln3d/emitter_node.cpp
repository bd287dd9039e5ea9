/*
 * Simulates an emitter's particles on the CPU in a fixed number of slots that are reused as
 * particles die. Time is first gathered by advanceTime, then spent in one step by onPostUpdate,
 * which turns the emission rate into spawns, moves living particles and grows the bounding box. A
 * slot number addresses the particle record and its entries in the position, size with rotation,
 * and colour arrays, so these are resized together. Start values are drawn at random on spawning;
 * later values come from them and the particle's age.
 */
#include "kiln3d/emitter_node.h"

#include <algorithm>
#include <cstdlib>

#include "core/c_rand.h"
#include "core/timer.h"
#include "kiln3d/attribute_map.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/stat_manager.h"

namespace Kiln3D {
namespace {

namespace P = EmitterNodeParams;
using Channel = ParticleEffectResource::Channel;

constexpr int32_t kParticleTimer = 108;
constexpr float kDegToRad = 0.017453292f;
constexpr float kPi = 3.14159265358979f;

// The C run time's rand() / 32767: 0 to 1, a new draw each call.
float draw() {
  return static_cast<float>(veldrin::core::CRand()) / static_cast<float>(veldrin::core::kCRandMax);
}

// Picks a value between the channel's start limits: with 2 and 6, a draw of 0.25 gives 3. Equal
// limits still use up a draw.
float drawStart(const ParticleEffectResource& effect, Channel which) {
  const ParticleChannel& c = effect.channel(which);
  return c.startMin + draw() * (c.startMax - c.startMin);
}

// How far a channel has moved from its start value at normalised age t.
float factor(const ParticleEffectResource& effect, Channel which, float t) {
  // Linear from 1 at birth to endRate at death: an endRate of 0.5 gives 0.75 at half the lifetime.
  // The result multiplies the start value, so endRate is a ratio and not a final value.
  return (effect.channel(which).endRate - 1.0f) * t + 1.0f;
}

// A count below 0 asks for nothing, not for four billion particles.
uint32_t countOf(long value) { return value < 0 ? 0 : static_cast<uint32_t>(value); }

}  // namespace

EmitterNode::EmitterNode(const EmitterNodeTpl& tpl)
    : SceneNode(tpl),
      _prevTransform(_absoluteMatrix),
      _effect(tpl.effect),
      _respawnCount(tpl.respawnCount),
      _delay(tpl.delay),
      _emissionRate(tpl.emissionRate),
      _spreadAngle(tpl.spreadAngle),
      _force(tpl.force) {
  setMaxCount(tpl.maxCount);
  _renderable = true;
}

EmitterNode::~EmitterNode() {
  // Queries are destroyed only while a renderer exists, because a node may outlive it or never
  // have had one.
  for (uint32_t query : _occlusionQueries)
    if (query != 0 && Modules::rendererIfCreated()) Modules::renderDevice().destroyQuery(query);
}

SceneNodeTpl* EmitterNode::parsingFunc(const AttributeMap& attributes) {
  // Without one of these four attributes there is no template. The remaining numbers are optional
  // and fall back to the text "0".
  for (const char* required : {"material", "particleEffect", "maxCount", "respawnCount"})
    if (!attributes.hasAttribute(required)) return nullptr;
  ResourceManager& resources = Modules::resMan();
  Resource* material =
      resources.addOrFindResource(ResourceTypes::Material, attributes.attribute("material", ""));
  auto* effect = static_cast<ParticleEffectResource*>(resources.addOrFindResource(
      ParticleEffectResource::kType, attributes.attribute("particleEffect", "")));
  const auto integer = [&](const char* name) {
    return std::strtol(attributes.attribute(name, "0").c_str(), nullptr, 10);
  };
  const auto number = [&](const char* name) {
    return static_cast<float>(std::strtod(attributes.attribute(name, "0").c_str(), nullptr));
  };
  auto* tpl =
      new EmitterNodeTpl("", CountedResourceRef<>(material), effect, countOf(integer("maxCount")),
                         static_cast<int32_t>(integer("respawnCount")));
  tpl->delay = number("delay");
  tpl->emissionRate = number("emissionRate");
  tpl->spreadAngle = number("spreadAngle");
  tpl->force = Vec3f(number("forceX"), number("forceY"), number("forceZ"));
  return tpl;
}

SceneNode* EmitterNode::factoryFunc(const SceneNodeTpl& tpl) {
  if (tpl.type != SceneNodeTypes::Emitter) return nullptr;
  // The type number alone does not prove the C++ class, so a template that merely carries the
  // number gives null instead of a bad cast.
  const auto* own = dynamic_cast<const EmitterNodeTpl*>(&tpl);
  return own ? new EmitterNode(*own) : nullptr;
}

int32_t EmitterNode::getParamI(int32_t param) {
  switch (param) {
    case P::PartEffResI:
      return _effect ? static_cast<int32_t>(_effect->getHandle()) : 0;
    case P::MaxCountI:
      return static_cast<int32_t>(_particleCount);
    case P::RespawnCountI:
      return _respawnCount;
  }
  return SceneNode::getParamI(param);
}

void EmitterNode::setParamI(int32_t param, int32_t value) {
  switch (param) {
    case P::PartEffResI: {
      // The handle's type is checked before the static cast. On a mismatch the current effect
      // stays in use and an error is set.
      Resource* res = Modules::resMan().resolveResHandle(static_cast<uint32_t>(value));
      if (res && res->getType() == ParticleEffectResource::kType)
        _effect.reset(static_cast<ParticleEffectResource*>(res));
      else
        Modules::setError("Invalid handle in k3dSetNodeParamI for K3DLight::PartEffResI", nullptr);
      return;
    }
    case P::MaxCountI:
      setMaxCount(countOf(value));
      return;
    case P::RespawnCountI:
      _respawnCount = value;
      return;
  }
  SceneNode::setParamI(param, value);
}

float EmitterNode::getParamF(int32_t param, int32_t compIdx) {
  switch (param) {
    case P::DelayF:
      return _delay;
    case P::EmissionRateF:
      return _emissionRate;
    case P::SpreadAngleF:
      return _spreadAngle;
    // A component outside 0 to 2 is left to the base class, like an unknown parameter.
    case P::ForceF3:
      if (compIdx == 0) return _force.x;
      if (compIdx == 1) return _force.y;
      if (compIdx == 2) return _force.z;
      break;
  }
  return SceneNode::getParamF(param, compIdx);
}

void EmitterNode::setParamF(int32_t param, int32_t compIdx, float value) {
  switch (param) {
    case P::DelayF:
      _delay = value;
      return;
    case P::EmissionRateF:
      _emissionRate = value;
      return;
    case P::SpreadAngleF:
      _spreadAngle = value;
      return;
    case P::ForceF3:
      if (compIdx == 0) {
        _force.x = value;
        return;
      }
      if (compIdx == 1) {
        _force.y = value;
        return;
      }
      if (compIdx == 2) {
        _force.z = value;
        return;
      }
      break;
  }
  SceneNode::setParamF(param, compIdx, value);
}

// Calls add up until the next post-update: 0.02 and then 0.03 are simulated as a single step of
// 0.05.
void EmitterNode::advanceTime(float timeDelta) {
  _timeDelta += timeDelta;
  markDirty(SceneNodeDirtyKind::Ancestors);
}

bool EmitterNode::hasFinished() const {
  // Unlimited respawning never finishes, even when no particle is alive. Otherwise each slot must
  // be dead and have used up its spawns, so a limit of 0 is finished from the start.
  if (_respawnCount < 0) return false;
  if (_particleCount == 0) return true;
  for (const EmitterParticle& p : _particles)
    if (p.life > 0.0f || p.respawnCounter < _respawnCount) return false;
  return true;
}

// Clears the simulation even if the count is unchanged. The strides of 3, 2 and 4 floats per slot
// must match the indexing in spawnParticle and updateParticle.
void EmitterNode::setMaxCount(uint32_t count) {
  _particleCount = count;
  _particles.assign(count, EmitterParticle());
  _positions.assign(size_t{count} * 3, 0.0f);
  _sizesAndRotations.assign(size_t{count} * 2, 0.0f);
  _colors.assign(size_t{count} * 4, 0.0f);
}

// The counter goes up on each spawn, so the limit includes the first one: with 2, a slot spawns at
// counters 0 and 1 and then stays dead.
bool EmitterNode::isSpawnable(const EmitterParticle& particle) const {
  return particle.life <= 0.0f && (particle.respawnCounter < _respawnCount || _respawnCount < 0);
}

void EmitterNode::onPostUpdate() {
  // The zero check also protects spawnParticle, which divides by the time step. Without an effect
  // the gathered time is kept.
  if (_timeDelta == 0.0f || !_effect) return;
  veldrin::perfmon::Timer* timer =
      Modules::config().gatherTimeStats ? Modules::stats().getTimer(kParticleTimer) : nullptr;
  if (timer) timer->Start();

  // A step that starts with delay left emits nothing, even if it ends the delay: 0.1 less a step
  // of 0.25 gives -0.15, and emission begins with the next step.
  if (_delay > 0.0f)
    _delay -= _timeDelta;
  else
    _emissionAccum += _emissionRate * _timeDelta;
  const Vec3f motion = _absoluteMatrix.getTrans() - _prevTransform.getTrans();

  // Counts the free slots the accumulator could fill, before any is spawned, because the spacing
  // along the path must be known first. An accumulator of 4 with four free slots gives steps of
  // 0.25, so the particles start 0, 0.25, 0.5 and 0.75 of the way back.
  uint32_t spawnCount = 0;
  for (uint32_t slot = 0; slot < _particleCount; ++slot) {
    if (static_cast<float>(spawnCount) >= _emissionAccum) break;
    if (isSpawnable(_particles[slot])) ++spawnCount;
  }
  // Steps are fractions of the motion, so the particles share the path
  // travelled whatever its length.
  const float stepWidth = spawnCount > 2 ? 1.0f / static_cast<float>(spawnCount) : 0.5f;
  float curStep = 0.0f;

  for (uint32_t slot = 0; slot < _particleCount; ++slot) {
    // Each spawn costs a whole unit; the fraction left over carries into later steps, so low rates
    // still emit. At 0.25 per step, every fourth step yields a particle.
    if (isSpawnable(_particles[slot]) && _emissionAccum >= 1.0f) {
      spawnParticle(slot, motion, curStep);
      _emissionAccum = std::max(_emissionAccum - 1.0f, 0.0f);
      curStep += stepWidth;
    }
    // A particle spawned just above is updated in the same pass and ages by the full step.
    if (_particles[slot].life > 0.0f) updateParticle(slot);
    const float* position = &_positions[size_t{slot} * 3];
    _bBox.addPoint(Vec3f(position[0], position[1], position[2]));
  }
  // An axis without extent is widened slightly, so the box is never flat.
  if (_bBox.min.x == _bBox.max.x) _bBox.max.x += 0.01f;
  if (_bBox.min.y == _bBox.max.y) _bBox.max.y += 0.01f;
  if (_bBox.min.z == _bBox.max.z) _bBox.max.z += 0.01f;

  // Marks the time as spent, so another post-update without advanceTime returns early. The saved
  // matrix is where the next step's motion starts.
  _timeDelta = 0.0f;
  _prevTransform = _absoluteMatrix;
  if (timer) timer->Stop();
}

void EmitterNode::spawnParticle(uint32_t slot, const Vec3f& motion, float curStep) {
  const ParticleEffectResource& effect = *_effect;
  EmitterParticle& p = _particles[slot];
  // The random draws in this method follow a fixed order, so moving one changes the particles
  // produced by a given random sequence.
  p.life = p.maxLife = effect.lifeMin() + draw() * (effect.lifeMax() - effect.lifeMin());

  // The full cone in degrees becomes a half angle in radians: 60 gives about 0.524, and each Euler
  // angle is drawn between minus and plus that.
  const float halfAngle = _spreadAngle / 2.0f * kPi / 180.0f;
  float angles[3];
  for (float& angle : angles) angle = -halfAngle + draw() * 2.0f * halfAngle;
  Matrix4f orientation = _absoluteMatrix;
  // Only the node's orientation may turn the direction; its position is applied separately below.
  orientation.x[12] = orientation.x[13] = orientation.x[14] = 0.0f;
  const Matrix4f spread =
      Matrix4f::rotation(Quaternion::fromEuler(angles[0], angles[1], angles[2]));
  p.direction = ((spread * orientation) * Vec3f(0.0f, 0.0f, -1.0f)).normalized();
  p.respawnCounter += 1;
  // The emitter's velocity over this step: a motion of 2 in 0.5 seconds gives 4 per second. It is
  // stored at birth, so later emitter movement does not affect this particle.
  p.dragVector = motion * (1.0f / _timeDelta);

  p.moveVel0 = drawStart(effect, ParticleEffectResource::MoveVel);
  p.rotVel0 = drawStart(effect, ParticleEffectResource::RotVel);
  p.drag0 = drawStart(effect, ParticleEffectResource::Drag);
  p.size0 = drawStart(effect, ParticleEffectResource::Size);
  p.r0 = drawStart(effect, ParticleEffectResource::ColR);
  p.g0 = drawStart(effect, ParticleEffectResource::ColG);
  p.b0 = drawStart(effect, ParticleEffectResource::ColB);
  p.a0 = drawStart(effect, ParticleEffectResource::ColA);

  // Steps back from the current position towards the previous one, so a fast emitter leaves a
  // trail and not a clump.
  const Vec3f position = _absoluteMatrix.getTrans() - motion * curStep;
  float* pos = &_positions[size_t{slot} * 3];
  pos[0] = position.x;
  pos[1] = position.y;
  pos[2] = position.z;
  float* sizeRot = &_sizesAndRotations[size_t{slot} * 2];
  sizeRot[0] = p.size0;
  sizeRot[1] = draw() * 360.0f;
  float* colour = &_colors[size_t{slot} * 4];
  colour[0] = p.r0;
  colour[1] = p.g0;
  colour[2] = p.b0;
  colour[3] = p.a0;
}

void EmitterNode::updateParticle(uint32_t slot) {
  const ParticleEffectResource& effect = *_effect;
  EmitterParticle& p = _particles[slot];
  // Normalised age before this step is deducted: 3 seconds left of 4 gives 0.25. Callers pass only
  // living slots, so maxLife is above 0 here.
  const float t = 1.0f - p.life / p.maxLife;
  float* sizeRot = &_sizesAndRotations[size_t{slot} * 2];
  sizeRot[0] = 2.0f * factor(effect, ParticleEffectResource::Size, t) * p.size0;
  float* colour = &_colors[size_t{slot} * 4];
  colour[0] = factor(effect, ParticleEffectResource::ColR, t) * p.r0;
  colour[1] = factor(effect, ParticleEffectResource::ColG, t) * p.g0;
  colour[2] = factor(effect, ParticleEffectResource::ColB, t) * p.b0;
  colour[3] = factor(effect, ParticleEffectResource::ColA, t) * p.a0;

  // The force is added as a velocity and does not build up over time.
  const Vec3f velocity =
      p.dragVector * (factor(effect, ParticleEffectResource::Drag, t) * p.drag0) +
      p.direction * (factor(effect, ParticleEffectResource::MoveVel, t) * p.moveVel0) + _force;
  float* pos = &_positions[size_t{slot} * 3];
  pos[0] += velocity.x * _timeDelta;
  pos[1] += velocity.y * _timeDelta;
  pos[2] += velocity.z * _timeDelta;
  sizeRot[1] +=
      factor(effect, ParticleEffectResource::RotVel, t) * p.rotVel0 * kDegToRad * _timeDelta;
  p.life -= _timeDelta;
  // A dead particle keeps its slot in the arrays, and size 0 keeps it from showing.
  if (p.life <= 0.0f) sizeRot[0] = 0.0f;
}

}  // namespace Kiln3D
