#include "client/renderer/render_effect_track.h"

#include <sstream>

#include "client/renderer/hide_bone_effect_track.h"
#include "client/renderer/play_sound_effect_track.h"
#include "client/renderer/render_animation_effect_track.h"
#include "client/renderer/render_entity.h"
#include "core/log.h"
#include "lib/json/node.h"
#include "om/components/effect.h"
#include "om/entity.h"

namespace veldrin::client {

RenderEffectTrack::RenderEffectTrack(RenderEntity& entity, const om::Effect& effect,
                                     const char* kindName)
    : _entity(entity) {
  std::ostringstream prefix;
  prefix << "[" << entity.GetEntity() << " effect:" << effect.GetEffectId() << " " << kindName
         << "]";
  _logPrefix = prefix.str();
}

int GetTrackStartTime(const json::Node& track) {
  if (track.FindMember("start_time")) return track.Get<int>("start_time");
  if (track.FindMember("start_frame")) {
    // Integer division floors the non-negative offsets that make sense.
    return static_cast<int>(static_cast<int64_t>(track.Get<int>("start_frame")) * 1000 / 30);
  }
  return 0;
}

std::shared_ptr<RenderEffectTrack> CreateEffectTrack(RenderEntity& entity,
                                                     const std::shared_ptr<om::Effect>& effect,
                                                     const json::Node& track) {
  const std::string type = track.Get<std::string>("type");
  LOG(renderer.effects_list, 5) << "adding effect of type " << type << " to effect list";
  if (type == "animation_effect") {
    return std::make_shared<RenderAnimationEffectTrack>(entity, effect, track);
  }
  if (type == "hide_bone") return std::make_shared<HideBoneEffectTrack>(entity, effect, track);
  if (type == "sound_effect") return std::make_shared<PlaySoundEffectTrack>(entity, effect, track);
  return nullptr;
}

}  // namespace veldrin::client
