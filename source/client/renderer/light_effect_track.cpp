/*
 * Puts an animated light on the entity's node from the track's JSON, all in the constructor. Path,
 * position and shadow setting are read once, and the track then holds the light for its lifetime.
 */
#include "client/renderer/light_effect_track.h"

#include "client/renderer/render_entity.h"
#include "game_engine/light.h"
#include "lib/json/node.h"

namespace veldrin::client {

LightEffectTrack::LightEffectTrack(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                                   const json::Node& track)
    : RenderEffectTrack(entity, *effect, "light effect") {
  const std::string path = track.Get<std::string>("light", std::string());
  // Read before the light is made, so a track without it makes none.
  const json::Node transforms = track.Get<json::Node>("transforms");
  const std::shared_ptr<game_engine::RenderNode> node = entity.GetNode();
  if (node) _light = node->AddAnimatedLight("ln", path.c_str());
  // An entity without a node, or a light that could not be made, leaves a track that does nothing.
  if (!_light) return;
  // Only the position comes from the track, with 0 for a missing coordinate.
  _light->SetTransform(transforms.Get<float>("x", 0.0f), transforms.Get<float>("y", 0.0f),
                       transforms.Get<float>("z", 0.0f), 0, 0, 0, 1, 1, 1);
  _light->SetShadowMapCount(track.Get<bool>("shadows", false) ? 1 : 0);
}

}  // namespace veldrin::client
