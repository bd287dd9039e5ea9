#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/renderer/render_effect_track.h"

namespace veldrin::game_engine {
class RenderNode;
class RenderParticleSystem;
}  // namespace veldrin::game_engine

namespace veldrin::client {

// A cube particle emitter on the entity's node or one of its bones, from a
// start time; stopped at its end time but kept in the scene until the
// whole effect is over.
class CubemitterEffectTrack : public RenderEffectTrack {
 public:
  CubemitterEffectTrack(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                        const json::Node& track);
  void Update(RenderInnerEffectList& list, const FrameStartInfo& info) override;

 private:
  int32_t _startTime = 0;
  int32_t _endTime = 0;
  std::shared_ptr<game_engine::RenderParticleSystem> _node;
  std::string _path;
  double _x = 0, _y = 0, _z = 0;
  double _rx = 0, _ry = 0, _rz = 0;
  std::shared_ptr<game_engine::RenderNode> _parent;
};

}  // namespace veldrin::client
