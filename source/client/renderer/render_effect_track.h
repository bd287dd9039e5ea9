#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/renderer/client_effect_services.h"
#include "client/renderer/effect_log_prefix.h"

namespace veldrin::json {
class Node;
}
namespace veldrin::om {
class Effect;
}

namespace veldrin::client {

class RenderEntity;
class RenderInnerEffectList;
struct FrameStartInfo;

// One timed behaviour of a running effect. Clean-up belongs in the
// destructor: a finished track stays alive until its whole effect is over.
class RenderEffectTrack {
 public:
  enum State : int32_t { RUNNING = 0, FINISHING = 1, FINISHED = 2 };

  RenderEffectTrack(RenderEntity& entity, const om::Effect& effect, const char* kindName);
  virtual ~RenderEffectTrack() = default;
  RenderEffectTrack(const RenderEffectTrack&) = delete;
  RenderEffectTrack& operator=(const RenderEffectTrack&) = delete;

  virtual void Update(RenderInnerEffectList& list, const FrameStartInfo& info) = 0;
  virtual void Finish() { _state = FINISHED; }
  bool IsFinished() const { return _state == FINISHED; }

 protected:
  RenderEntity& _entity;
  EffectLogPrefix _logPrefix;
  int32_t _state = RUNNING;
};

// "start_time" in ms, else "start_frame" at 30 frames a second, else 0.
int GetTrackStartTime(const json::Node& track);

class RenderAnimationEffectTrack;

// The track of the track object's "type"; empty for a type without a
// kind. An animation track is also handed out through `animation`, which
// is left alone for other kinds. Throws on a track without "type" or a
// required key. The type is logged under the inner list's prefix.
std::shared_ptr<RenderEffectTrack> CreateEffectTrack(
    const EffectLogPrefix& listPrefix, RenderEntity& entity,
    const std::shared_ptr<om::Effect>& effect, const json::Node& track,
    const ClientEffectServices& services, std::shared_ptr<RenderAnimationEffectTrack>& animation);

}  // namespace veldrin::client
