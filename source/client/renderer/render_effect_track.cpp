/*
 * Builds the track object that matches a track's type and works out when a track starts. The two
 * free functions do not depend on each other: one maps the type string to a class, the other reads
 * only the timing keys. The base constructor stores the entity reference and the log prefix for
 * the derived tracks.
 */
#include "client/renderer/render_effect_track.h"

#include <cmath>
#include <limits>

#include "client/renderer/activity_overlay_effect_track.h"
#include "client/renderer/cubemitter_effect_track.h"
#include "client/renderer/hide_bone_effect_track.h"
#include "client/renderer/light_effect_track.h"
#include "client/renderer/play_sound_effect_track.h"
#include "client/renderer/render_animation_effect_track.h"
#include "client/renderer/render_attach_item_effect_track.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/unit_status_effect_track.h"
#include "core/log.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"
#include "om/components/effect.h"
#include "om/entity.h"

namespace veldrin::client {

// Only a reference to the entity is kept, so the entity must outlive the track.
RenderEffectTrack::RenderEffectTrack(RenderEntity& entity, const om::Effect& effect,
                                     const char* kindName)
    : _entity(entity), _logPrefix{&entity, effect.GetEffectId(), kindName} {}

int GetTrackStartTime(const json::Node& track) {
  // One look-up per key: this runs for every track of every started effect.
  static const std::string kStartTime = "start_time";
  static const std::string kStartFrame = "start_frame";
  // Checked first, so a track with both keys ignores start_frame. The value is used without frame
  // conversion.
  if (const json::Node* startTime = track.FindMember(kStartTime)) return startTime->As<int>();
  if (const json::Node* startFrame = track.FindMember(kStartFrame)) {
    // Frames at 30 a second, in single precision, floored: 7.5 starts at
    // 250 ms, -1 at -34.
    const float ms = std::floor(startFrame->As<float>() * 1000.0f / 30.0f);
    // Out of range (or NaN) the cast is undefined: those saturate (NaN: 0).
    if (!(ms == ms)) return 0;
    // 2147483648 is 2 to the power 31, which a float holds exactly, while the largest int,
    // 2147483647, would round up to it. Frame 100000000 gives about 3.3 billion ms and becomes the
    // largest int. The lowest int is itself a valid result, hence < on the next check and >= on
    // this one.
    if (ms >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (ms < -2147483648.0f) return std::numeric_limits<int>::min();
    // Already floored, so the cast loses nothing: frame 1 gives 33.33, floored to 33.
    return static_cast<int>(ms);
  }
  return 0;
}

std::shared_ptr<RenderEffectTrack> CreateEffectTrack(
    const EffectLogPrefix& listPrefix, RenderEntity& entity,
    const std::shared_ptr<om::Effect>& effect, const json::Node& track,
    const ClientEffectServices& services, std::shared_ptr<RenderAnimationEffectTrack>& animation) {
  static const std::string kType = "type";
  const json::Node* typeNode = track.FindMember(kType);
  // Thrown before a track is made, so animation is still untouched.
  if (!typeNode) throw json::InvalidJson("Error getting path 'type'.");
  const std::string type = typeNode->As<std::string>();
  EFFECT_LOG(listPrefix, 5) << "adding effect of type " << type << " to effect list";
  if (type == "hide_bone") return std::make_shared<HideBoneEffectTrack>(entity, effect, track);
  if (type == "animation_effect") {
    // The out parameter and the return value share one object, so the caller can reach the same
    // track through its own class as well as through the base.
    animation = std::make_shared<RenderAnimationEffectTrack>(entity, effect, track);
    return animation;
  }
  if (type == "sound_effect") return std::make_shared<PlaySoundEffectTrack>(entity, effect, track);
  if (type == "cubemitter") return std::make_shared<CubemitterEffectTrack>(entity, effect, track);
  if (type == "light") return std::make_shared<LightEffectTrack>(entity, effect, track);
  if (type == "attach_item_effect") {
    return std::make_shared<RenderAttachItemEffectTrack>(entity, effect, track, services);
  }
  if (type == "activity_overlay_effect") {
    return std::make_shared<ActivityOverlayEffectTrack>(entity, effect, track);
  }
  if (type == "unit_status_effect") {
    return std::make_shared<UnitStatusEffectTrack>(entity, effect, track);
  }
  // An unknown type is not an error here. The log line above has named it, and the caller must
  // test for the empty pointer.
  return nullptr;
}

}  // namespace veldrin::client
