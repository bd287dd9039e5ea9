/*
 * Runs one particle emitter of an effect. The constructor turns the track's JSON into absolute
 * game times, an offset and a parent node; Update then compares the frame's time with those,
 * creates the emitter once and stops it after its end.
 */
#include "client/renderer/cubemitter_effect_track.h"

#include "client/core/frame_start_info.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/skeleton.h"
#include "core/log.h"
#include "game_engine/render_particle_system.h"
#include "lib/json/node.h"
#include "om/components/effect.h"

namespace veldrin::client {

CubemitterEffectTrack::CubemitterEffectTrack(RenderEntity& entity,
                                             const std::shared_ptr<om::Effect>& effect,
                                             const json::Node& track)
    : RenderEffectTrack(entity, *effect, "cubemitter") {
  const int effectStart = effect->GetStartTime();
  // Track times are relative to the effect: with an effect start of 1000, a start_time of 200 and
  // an end_time of 500 become 1200 and 1500. An end_time of 0 or none is kept as 0, which Update
  // reads as no end.
  _startTime = effectStart + track.Get<int>("start_time", 0);
  const int endTime = track.Get<int>("end_time", 0);
  _endTime = endTime != 0 ? effectStart + endTime : 0;
  _path = track.Get<std::string>("cubemitter");
  if (const json::Node* transforms = track.FindMember("transforms")) {
    _x = transforms->Get<float>("x", 0.0f);
    _y = transforms->Get<float>("y", 0.0f);
    _z = transforms->Get<float>("z", 0.0f);
    _rx = transforms->Get<float>("rx", 0.0f);
    _ry = transforms->Get<float>("ry", 0.0f);
    _rz = transforms->Get<float>("rz", 0.0f);
  }
  const std::string bone = track.Get<std::string>("bone", std::string());
  _parent = bone.empty() ? entity.GetNode() : entity.GetSkeleton().GetBoneNode(bone);
}

void CubemitterEffectTrack::Update(RenderInnerEffectList&, const FrameStartInfo& info) {
  // Tested before the start, so a track first updated after its end finishes without ever creating
  // an emitter.
  if (_endTime > 0 && info.now > _endTime) {
    EFFECT_LOG(_logPrefix, 5) << "stopping cubemitter effect" << _path << "(end_time: " << _endTime
                              << ")";
    if (_node) _node->Stop();
    _state = FINISHED;
    return;
  }
  // A set _node means the emitter already runs. The start is exclusive: a start time of 1200
  // begins at the first frame from 1201 on.
  if (info.now <= _startTime || _node || !_parent) return;
  EFFECT_LOG(_logPrefix, 5) << "starting cubemitter effect" << _path
                            << "(start_time: " << _startTime << ")";
  _node = _parent->AddParticleSystem(_path.c_str());
  if (!_node) return;
  _node->SetTransform(static_cast<float>(_x), static_cast<float>(_y), static_cast<float>(_z),
                      static_cast<float>(_rx), static_cast<float>(_ry), static_cast<float>(_rz), 1,
                      1, 1);
}

}  // namespace veldrin::client
