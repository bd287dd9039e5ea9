#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value_curve.h"
#include "kiln3d/cubemitter_resource.h"
#include "kiln3d/instance_node.h"

namespace Kiln3D {

namespace SceneNodeTypes {
constexpr int32_t Cubemitter = 18;
}  // namespace SceneNodeTypes

struct CubemitterNodeTpl : SceneNodeTpl {
  CubemitterNodeTpl(const std::string& name_, CountedResourceRef<> material_,
                    CubemitterResource* cubemitter_, InstanceNodeGeometryResource* geometry_)
      : SceneNodeTpl(SceneNodeTypes::Cubemitter, name_, std::move(material_)),
        cubemitter(cubemitter_),
        geometry(geometry_) {}
  CountedResourceRef<CubemitterResource> cubemitter;
  CountedResourceRef<InstanceNodeGeometryResource> geometry;
};

struct CubemitterParticle {
  int32_t seed = 0;
  float lifeLeft = 0.0f;  // seconds; alive while above 0
  float lifeTotal = 0.0f;
  float startScale = 0.0f;
  float speed = 0.0f;
  float startSpeed = 0.0f;
  Vec3f position;
  Vec3f accumulatedVelocity;
  Vec3f direction;
};

// Cube particles, one instance each, simulated from the shared resource.
// Advanced once a frame; the simulation runs in the post-update hook,
// paced by the visibility mode.
class CubemitterNode : public InstanceNode {
 public:
  static constexpr uint32_t kMaxParticles = 100;
  static constexpr float kNearDistance = 200.0f;
  enum Visibility : int32_t { Hidden = 0, Far = 1, Near = 2 };

  explicit CubemitterNode(const InstanceNodeTpl& instanceTpl, const CubemitterNodeTpl& tpl);

  // The registry's functions of type 18; nothing loads from scene graphs.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);

  void advanceTime(float dt);
  void setVisibilityMode(int32_t mode);
  bool isFinished() const;
  void stop() { _active = false; }
  // Changes the shared resource, so every node of it.
  void setData(const veldrin::json::Node& json);
  void onPostUpdate() override;

  void updateAndSpawn(int32_t count);
  void spawnParticle(uint32_t slot);
  void updateParticle(uint32_t slot);
  // The 15 channel values of a particle of this seed at normalised age t.
  void evaluateChannels(int32_t seed, float t);

  const std::vector<CubemitterParticle>& particles() const { return _particles; }
  const std::array<float, CubemitterChannelTable::kChannels>& channelValues() const {
    return _channelValues;
  }
  int32_t visibilityMode() const { return _visibilityMode; }
  bool isActive() const { return _active; }
  float elapsed() const { return _elapsed; }
  float spawnAccumulator() const { return _spawnAccumulator; }
  int32_t frameCounter() const { return _frameCounter; }
  float pendingTime() const { return _pendingTime; }

 private:
  void takeRateCurve();

  int32_t _visibilityMode = Near;
  CountedResourceRef<CubemitterResource> _resource;
  uint32_t _maxParticles = kMaxParticles;
  float _spawnAccumulator = 0.0f;
  float _elapsed = 0.0f;
  bool _active = true;
  int32_t _frameCounter = 0;
  float _pendingTime = 0.0f;
  int64_t _lastClockMs = 0;
  int64_t _pendingClockMs = 0;
  int32_t _resourceLoadCount = 0;
  veldrin::core::ValueCurve _rateCurve{0.0f};
  std::vector<CubemitterParticle> _particles;
  std::array<float, CubemitterChannelTable::kChannels> _channelValues{};
};

}  // namespace Kiln3D
