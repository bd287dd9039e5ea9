#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/renderer/render_effect_track.h"
#include "core/value_curve.h"
#include "lib/json/node.h"
#include "om/selection.h"

namespace veldrin::game_engine {
class Billboard;
}

namespace veldrin::client {

// A world-space billboard on a bone (or placed once at it), scaled and faded
// by an entry animation after it appears and an exit animation after Finish.
class UnitStatusEffectTrack : public RenderEffectTrack {
 public:
  UnitStatusEffectTrack(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                        const json::Node& track);
  void Update(RenderInnerEffectList& list, const FrameStartInfo& info) override;
  void Finish() override;

 private:
  // No duration, no curves.
  struct Phase {
    int32_t duration = 0;
    std::unique_ptr<core::ValueCurve> scaleX;
    std::unique_ptr<core::ValueCurve> scaleY;
    std::unique_ptr<core::ValueCurve> alpha;
  };
  static Phase ReadPhase(const json::Node& track, const char* name);
  bool CreateBillboard(const FrameStartInfo& info);

  json::Node _material;
  std::string _bone;
  bool _detach = false;
  float _width = 3;
  float _height = 3;
  float _xOffset = 0;  // the left edge: "xOffset" less half the width
  float _yOffset = 0;
  float _pivotX = 0;
  float _pivotY = 0;
  Phase _entry;
  Phase _exit;
  om::Selection _renderNodeName;
  bool _created = false;
  bool _reportedNoBillboard = false;
  int32_t _animationStart = 0;
  std::shared_ptr<game_engine::Billboard> _billboard;
};

}  // namespace veldrin::client
