/*
 * Hides one bone at a set game time and shows it again when the track is destroyed. The
 * constructor reads the bone and the time, Update does the hiding, and _hidden tells the
 * destructor whether there is anything to undo.
 */
#include "client/renderer/hide_bone_effect_track.h"

#include "client/core/frame_start_info.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/skeleton.h"
#include "core/log.h"
#include "lib/json/node.h"
#include "om/components/effect.h"

namespace veldrin::client {

HideBoneEffectTrack::HideBoneEffectTrack(RenderEntity& entity,
                                         const std::shared_ptr<om::Effect>& effect,
                                         const json::Node& track)
    : RenderEffectTrack(entity, *effect, "hide bone") {
  static const std::string kBone = "bone";
  const json::Node* bone = track.FindMember(kBone);
  if (!bone) {
    EFFECT_LOG(_logPrefix, 5) << "could not find bone key in HideBoneEffectTrack!";
    // Leaves _bone empty, which makes Update return at once.
    return;
  }
  _bone = bone->As<std::string>();
  EFFECT_LOG(_logPrefix, 5) << "hiding bone " << _bone;
  _hideTime = effect->GetStartTime() + GetTrackStartTime(track);
}

HideBoneEffectTrack::~HideBoneEffectTrack() {
  if (!_hidden) return;
  EFFECT_LOG(_logPrefix, 5) << "showing bone " << _bone;
  _entity.GetSkeleton().SetBoneVisible(_bone, true);
}

void HideBoneEffectTrack::Update(RenderInnerEffectList&, const FrameStartInfo& info) {
  if (_bone.empty() || info.now < _hideTime) return;
  // Finished means no more work for Update; the bone stays hidden for as long as the track object
  // exists.
  _state = FINISHED;
  _entity.GetSkeleton().SetBoneVisible(_bone, false);
  _hidden = true;
}

}  // namespace veldrin::client
