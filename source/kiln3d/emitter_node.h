#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/particle_effect_resource.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

class AttributeMap;

namespace SceneNodeTypes {
constexpr int32_t Emitter = 7;
}  // namespace SceneNodeTypes

namespace EmitterNodeParams {
constexpr int32_t PartEffResI = 700;
constexpr int32_t MaxCountI = 701;
constexpr int32_t RespawnCountI = 702;
constexpr int32_t DelayF = 703;
constexpr int32_t EmissionRateF = 704;
constexpr int32_t SpreadAngleF = 705;
constexpr int32_t ForceF3 = 706;
}  // namespace EmitterNodeParams

struct EmitterNodeTpl : SceneNodeTpl {
  EmitterNodeTpl(const std::string& name_, CountedResourceRef<> material_,
                 ParticleEffectResource* effect_, uint32_t maxCount_, int32_t respawnCount_)
      : SceneNodeTpl(SceneNodeTypes::Emitter, name_, std::move(material_)),
        effect(effect_),
        maxCount(maxCount_),
        respawnCount(respawnCount_) {}
  CountedResourceRef<ParticleEffectResource> effect;
  uint32_t maxCount;
  int32_t respawnCount;  // negative: slots respawn without limit
  float delay = 0.0f;
  float emissionRate = 0.0f;
  float spreadAngle = 0.0f;
  Vec3f force;
};

struct EmitterParticle {
  float life = 0.0f;  // seconds left; alive while above 0
  float maxLife = 0.0f;
  Vec3f direction;
  Vec3f dragVector;
  int32_t respawnCounter = 0;
  // Start values, one per channel of the effect.
  float moveVel0 = 0.0f, rotVel0 = 0.0f, drag0 = 0.0f, size0 = 0.0f;
  float r0 = 0.0f, g0 = 0.0f, b0 = 0.0f, a0 = 0.0f;
};

// Emits and simulates particles of an XML effect; the arrays of positions,
// sizes with rotations and colours are what a renderer would draw. The
// simulation runs in the post-update hook over the time advanced since.
class EmitterNode : public SceneNode {
 public:
  explicit EmitterNode(const EmitterNodeTpl& tpl);
  ~EmitterNode() override;

  // Type 7 is not in the scene manager's registry; these are what an entry
  // would hold.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  int32_t getParamI(int32_t param) override;
  void setParamI(int32_t param, int32_t value) override;
  float getParamF(int32_t param, int32_t compIdx) override;
  void setParamF(int32_t param, int32_t compIdx, float value) override;
  void onPostUpdate() override;

  void advanceTime(float timeDelta);
  bool hasFinished() const;
  // Every particle dead, every counter 0.
  void setMaxCount(uint32_t count);

  uint32_t particleCount() const { return _particleCount; }
  const std::vector<EmitterParticle>& particles() const { return _particles; }
  const std::vector<float>& positions() const { return _positions; }
  const std::vector<float>& sizesAndRotations() const { return _sizesAndRotations; }
  const std::vector<float>& colors() const { return _colors; }
  float emissionAccum() const { return _emissionAccum; }
  float delay() const { return _delay; }

 private:
  bool isSpawnable(const EmitterParticle& particle) const;
  void spawnParticle(uint32_t slot, const Vec3f& motion, float curStep);
  void updateParticle(uint32_t slot);

  float _timeDelta = 0.0f;
  float _emissionAccum = 0.0f;
  Matrix4f _prevTransform;
  CountedResourceRef<ParticleEffectResource> _effect;
  uint32_t _particleCount = 0;
  int32_t _respawnCount;
  float _delay;
  float _emissionRate;
  float _spreadAngle;  // degrees, the full cone
  Vec3f _force;
  std::vector<EmitterParticle> _particles;
  std::vector<float> _positions;
  std::vector<float> _sizesAndRotations;
  std::vector<float> _colors;
  // Kept for a renderer; deleted with the node.
  std::vector<uint32_t> _occlusionQueries;
  std::vector<uint32_t> _lastVisited;
};

}  // namespace Kiln3D
