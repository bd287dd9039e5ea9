/*
 * Hangs one billboard on the entity's render node, with material, size and offset read from the
 * track's JSON. Update tries again each frame until the node exists, has usable bounds and yields
 * a billboard; after that it does nothing.
 */
#include "client/renderer/activity_overlay_effect_track.h"

#include "client/renderer/render_entity.h"
#include "core/log.h"
#include "csg/cube.h"
#include "game_engine/billboard.h"
#include "om/components/effect.h"

namespace veldrin::client {

ActivityOverlayEffectTrack::ActivityOverlayEffectTrack(RenderEntity& entity,
                                                       const std::shared_ptr<om::Effect>& effect,
                                                       const json::Node& track)
    : RenderEffectTrack(entity, *effect, "activity overlay"),
      _material(track.Get<json::Node>("material", json::Node())),
      _width(track.Get<int>("width", 64)),
      _height(track.Get<int>("height", 64)),
      _yOffset(track.Get<int>("y_offset", 0)) {}

void ActivityOverlayEffectTrack::Update(RenderInnerEffectList&, const FrameStartInfo&) {
  if (_created) return;
  const std::shared_ptr<game_engine::RenderNode> node = _entity.GetNode();
  if (!node) return;
  const csg::Cube<double, 3> bounds = node->GetAABB();
  // A minimum above the maximum marks an empty box, as for a node with nothing to measure yet.
  if (bounds.min.x > bounds.max.x || bounds.min.y > bounds.max.y) {
    EFFECT_LOG(_logPrefix, 8) << "could not compute bounds of render entity node";
    return;
  }
  EFFECT_LOG(_logPrefix, 8) << "render entity node bounds are (" << bounds.min << " - "
                            << bounds.max << ")";
  // The x offset is minus half the width, which centres the picture: the default 64 gives -32. The
  // cast drops fractions, so 65 also gives -32.
  _overlay =
      node->AddBillboard(1, _material, "", static_cast<float>(_width), static_cast<float>(_height),
                         static_cast<float>(static_cast<int>(-_width * 0.5)),
                         static_cast<float>(_yOffset), {1, 1, 1, 1});
  // _created stays false here, so the next frame tries again.
  if (!_overlay) return;
  // Raised by the box's height plus 4: bounds from y 0 to 10 put it at 14.
  _overlay->SetTransform(0, static_cast<float>(bounds.max.y - bounds.min.y + 4), 0, 0, 0, 0, 1, 1,
                         1);
  _created = true;
}

}  // namespace veldrin::client
