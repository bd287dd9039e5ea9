/*
 * Plays one effect as a set of tracks built from its JSON resource. The constructor fills
 * `_tracks`; each Update advances them and moves the ended ones to `_finishedTracks`, which is
 * released once no track is left. Stop only tells tracks to finish, so Update has to run again
 * before IsDone turns true. An effect that yields no tracks is done from the start.
 */
#include "client/renderer/render_inner_effect_list.h"

#include <exception>

#include "client/core/frame_start_info.h"
#include "client/renderer/render_animation_effect_track.h"
#include "client/renderer/render_effect_track.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_services.h"
#include "core/log.h"
#include "lib/json/node.h"
#include "om/components/effect.h"
#include "om/entity.h"
#include "resources/animation.h"
#include "resources/resource_manager.h"

namespace veldrin::client {

// `_logPrefix` is built from `_effectId`, so `_effectId` must stay declared before it: members are
// initialized in declaration order.
RenderInnerEffectList::RenderInnerEffectList(RenderEntity& entity,
                                             const std::shared_ptr<om::Effect>& effect,
                                             const ClientEffectServices& services)
    : _effectId(effect->GetEffectId()), _logPrefix{&entity, _effectId, nullptr} {
  EFFECT_LOG(_logPrefix, 5) << "adding effects to list...";
  // Bad mod data drops this effect's remaining tracks, never the frame.
  try {
    AddTracks(entity, effect, services);
  } catch (const std::exception& e) {
    EFFECT_LOG(_logPrefix, 5) << "failed to create effect: " << e.what();
  }
}

void RenderInnerEffectList::AddTracks(RenderEntity& entity,
                                      const std::shared_ptr<om::Effect>& effect,
                                      const ClientEffectServices& services) {
  const std::string& name = effect->GetName();
  entity.GetServices().GetProcess().resources->LookupJson(name, [&](const json::Node& json) {
    static const std::string kTracks = "tracks";
    static const std::string kEndTime = "end_time";
    const json::Node* tracks = json.FindMember(kTracks);
    if (!tracks) {
      EFFECT_LOG(_logPrefix, 1) << "effect " << name << " missing 'tracks' field";
      return;
    }
    _tracks.reserve(tracks->GetSize());
    // A track that throws ends the effect's tracks there: the ones before
    // it stay, and "end_time" is not read.
    for (const json::Node& child : *tracks) {
      // `_animationTrack` is handed out only here; GetAnimationDuration returns 0 while it is
      // empty.
      std::shared_ptr<RenderEffectTrack> track =
          CreateEffectTrack(_logPrefix, entity, effect, child, services, _animationTrack);
      if (track) _tracks.push_back(std::move(track));
    }
    if (const json::Node* endTime = json.FindMember(kEndTime)) {
      // A start time of 1000 with an "end_time" of 500 gives 1500, and Update stops the effect
      // from then on. Without the field `_endTime` stays 0, which means no set end.
      _endTime = effect->GetStartTime() + endTime->As<int>();
    }
  });
}

void RenderInnerEffectList::Update(const FrameStartInfo& info) {
  EFFECT_LOG(_logPrefix, 9) << "update...";
  size_t i = 0;
  while (i < _tracks.size()) {
    std::shared_ptr<RenderEffectTrack>& track = _tracks[i];
    // Tested again after the update, so a track that ends in this frame is moved out in this
    // frame.
    if (!track->IsFinished()) track->Update(*this, info);
    if (!track->IsFinished()) {
      ++i;
      continue;
    }
    // Swap out: the last track is visited at this index next.
    if (_finishedTracks.empty()) _finishedTracks.reserve(_tracks.size());
    _finishedTracks.push_back(std::move(track));
    // With tracks A, B, C and A finished, C moves to index 0 and is updated next, then B. Track
    // order is therefore not kept.
    _tracks[i] = std::move(_tracks.back());
    _tracks.pop_back();
  }
  if (!_tracks.empty()) {
    if (_endTime != 0 && info.now >= _endTime) Stop();
    return;
  }
  EFFECT_LOG(_logPrefix, 9) << "all effects finished!";
  _finishedTracks.clear();
}

void RenderInnerEffectList::Stop() {
  if (_stopping) return;
  // Set before the loop, so a Finish that leads back here returns at once.
  _stopping = true;
  for (const std::shared_ptr<RenderEffectTrack>& track : _tracks) {
    if (!track->IsFinished()) track->Finish();
  }
}

int RenderInnerEffectList::GetAnimationDuration() const {
  if (!_animationTrack || !_animationTrack->GetAnimation()) return 0;
  // The fraction is cut off: a duration of 1000 at speed 1.5 gives 666.
  return static_cast<int>(_animationTrack->GetAnimation()->GetDuration() /
                          _animationTrack->GetSpeed());
}

}  // namespace veldrin::client
