#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <absl/container/inlined_vector.h>

#include "client/renderer/client_effect_services.h"
#include "client/renderer/effect_log_prefix.h"

namespace veldrin::om {
class Effect;
}

namespace veldrin::client {

class RenderAnimationEffectTrack;
class RenderEffectTrack;
class RenderEntity;
struct FrameStartInfo;

// One running effect: a track per track object of its JSON. Copies share
// the tracks.
class RenderInnerEffectList {
 public:
  RenderInnerEffectList(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                        const ClientEffectServices& services = {});

  void Update(const FrameStartInfo& info);
  // Finishes every running track; later calls do nothing.
  void Stop();
  // The animation track's length at its speed, or 0.
  int GetAnimationDuration() const;
  bool IsDone() const { return _tracks.empty(); }

 private:
  // Effects mostly have a few tracks: held in place, starting one costs no
  // allocation for either list.
  using Tracks = absl::InlinedVector<std::shared_ptr<RenderEffectTrack>, 4>;

  void AddTracks(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                 const ClientEffectServices& services);

  int32_t _effectId = 0;
  bool _stopping = false;
  int32_t _endTime = 0;
  EffectLogPrefix _logPrefix;
  std::shared_ptr<RenderAnimationEffectTrack> _animationTrack;
  Tracks _tracks;
  Tracks _finishedTracks;
};

}  // namespace veldrin::client
