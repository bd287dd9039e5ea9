/*
 * Shows a billboard for an effect on an entity and drives its scale and opacity from curves. The
 * constructor reads the layout and both phases from JSON; the billboard is made by the first
 * Update that finds a parent node for it. From then on Update plays the entry phase, leaves the
 * billboard standing, and after Finish plays the exit phase, destroys it and sets FINISHED. Both
 * phases measure time from _animationStart, which is set anew for the exit.
 */
#include "client/renderer/unit_status_effect_track.h"

#include "client/core/frame_start_info.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/skeleton.h"
#include "core/log.h"
#include "csg/point.h"
#include "game_engine/billboard.h"
#include "game_engine/material.h"
#include "om/components/effect.h"

namespace veldrin::client {

// A missing node or a duration below 1 gives duration 0 and null curves, so test the duration
// before using a curve.
UnitStatusEffectTrack::Phase UnitStatusEffectTrack::ReadPhase(const json::Node& track,
                                                              const char* name) {
  Phase phase;
  const json::Node* node = track.FindMember(name);
  if (!node) return phase;
  phase.duration = node->Get<int>("duration", 0);
  if (phase.duration < 1) {
    phase.duration = 0;
    return phase;
  }
  phase.scaleX = core::ValueCurve::MakeConstant(1);
  phase.scaleY = core::ValueCurve::MakeConstant(1);
  phase.alpha = core::ValueCurve::MakeConstant(1);
  core::ValueCurve::Read(*node, "scaleXCurve", phase.scaleX);
  core::ValueCurve::Read(*node, "scaleYCurve", phase.scaleY);
  core::ValueCurve::Read(*node, "alphaCurve", phase.alpha);
  return phase;
}

// The initializers build on each other in declaration order: sizes and offsets must come before
// the pivots. With the defaults _xOffset is 0 - 3 * 0.5 = -1.5, _pivotX is 0.5 * 3 - 1.5 = 0 and
// _pivotY is 0.5 * 3 + 0 = 1.5.
UnitStatusEffectTrack::UnitStatusEffectTrack(RenderEntity& entity,
                                             const std::shared_ptr<om::Effect>& effect,
                                             const json::Node& track)
    : RenderEffectTrack(entity, *effect, "unit status"),
      _material(track.Get<json::Node>("material", json::Node())),
      _bone(track.Get<std::string>("bone", "head")),
      _detach(track.Get<bool>("detach", false)),
      _width(track.Get<float>("width", 3.0f)),
      _height(track.Get<float>("height", 3.0f)),
      _xOffset(track.Get<float>("xOffset", 0.0f) - _width * 0.5f),
      _yOffset(track.Get<float>("yOffset", 0.0f)),
      _pivotX(track.Get<float>("xScalePivot", 0.5f) * _width + _xOffset),
      _pivotY(track.Get<float>("yScalePivot", 0.5f) * _height + _yOffset),
      _entry(ReadPhase(track, "entryAnimation")),
      _exit(ReadPhase(track, "exitAnimation")),
      _renderNodeName(effect->GetParam("renderNodeName")) {}

bool UnitStatusEffectTrack::CreateBillboard(const FrameStartInfo& info) {
  // Scaled on each try from the value read, so retries do not compound it.
  const float yOffset = _yOffset * (_entity.GetSkeleton().GetScale() / 0.1f);
  const std::shared_ptr<game_engine::RenderNode> bone = _entity.GetSkeleton().GetBoneNode(_bone);
  const std::string name = _renderNodeName.HasString() ? _renderNodeName.GetString() : "";
  const std::shared_ptr<game_engine::RenderNode> parent = _detach ? _entity.GetNode() : bone;
  if (parent) {
    _billboard = parent->AddBillboard(0, _material, name.c_str(), _width, _height, _xOffset,
                                      yOffset, {1, 1, 1, 1});
  }
  if (!_billboard || _billboard->GetNode() == 0) {
    _billboard.reset();
    // Update tries again on each call, so the message is logged once per track.
    if (!_reportedNoBillboard) {
      EFFECT_LOG(_logPrefix, 1) << "got null billboard.  was our parent not in the scene?";
      _reportedNoBillboard = true;
    }
    return false;
  }
  // Under the entity's node the billboard does not follow the bone, so the bone's position and
  // rotation are copied once, with scale 1.
  if (_detach && bone) {
    float tx = 0, ty = 0, tz = 0, rx = 0, ry = 0, rz = 0;
    bone->GetTransformComponents(&tx, &ty, &tz, &rx, &ry, &rz, nullptr, nullptr, nullptr);
    _billboard->SetTransform(tx, ty, tz, rx, ry, rz, 1, 1, 1);
  }
  _created = true;
  _animationStart = info.now;
  return true;
}

void UnitStatusEffectTrack::Update(RenderInnerEffectList&, const FrameStartInfo& info) {
  if (!_created && !CreateBillboard(info)) {
    // Nothing to animate away: the rest of the effect may clean up.
    if (_state == FINISHING) _state = FINISHED;
    return;
  }
  const bool finishing = _state == FINISHING;
  // Finish has no clock and leaves 0 here; the first Update after it stamps the start of the exit.
  if (finishing && _animationStart == 0) _animationStart = info.now;
  const Phase& phase = finishing ? _exit : _entry;
  const int elapsed = info.now - _animationStart;
  // Runs up to one frame time past the end, so the last values are not skipped: with duration 100
  // and frame time 16, elapsed 116 is still drawn, at t = 1.16, and 117 is not.
  if (phase.duration > 0 && elapsed - phase.duration <= info.frame_time) {
    const float t = static_cast<float>(elapsed) / static_cast<float>(phase.duration);
    const std::shared_ptr<game_engine::Material> material = _billboard->GetMaterial();
    if (material) {
      material->SetUniform("billboardPivotAndScale", _pivotX, _pivotY,
                           phase.scaleX->EvaluateRandom(t), phase.scaleY->EvaluateRandom(t));
      material->SetUniform("alpha", phase.alpha->EvaluateRandom(t), 0, 0, 0);
    }
    return;
  }
  if (!finishing) return;
  _billboard->Destroy();
  _state = FINISHED;
}

// A second call changes nothing, so it cannot restart a running exit.
void UnitStatusEffectTrack::Finish() {
  if (_state != RUNNING) return;
  _state = FINISHING;
  _animationStart = 0;
}

}  // namespace veldrin::client
