#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/renderer/render_effect_track.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::client {

// Puts an item on one of the entity's bones at the track's start: an entity
// the track makes from a uri (and destroys when the effect is over), or a
// "game" entity named by an effect parameter, which stays on the bone.
class RenderAttachItemEffectTrack : public RenderEffectTrack {
 public:
  RenderAttachItemEffectTrack(RenderEntity& entity, const std::shared_ptr<om::Effect>& effect,
                              const json::Node& track, const ClientEffectServices& services);
  ~RenderAttachItemEffectTrack() override;
  void Update(RenderInnerEffectList& list, const FrameStartInfo& info) override;

 private:
  // Empty when there is none, or when its failure is logged already.
  std::shared_ptr<om::Entity> FindItem(const om::Effect& effect, const json::Node& track,
                                       const ClientEffectServices& services, bool& failed);
  void Attach(const std::shared_ptr<om::Entity>& item, int effectStart, const json::Node& track);
  void Release();

  std::shared_ptr<om::Entity> _ownedItem;
  std::shared_ptr<RenderEntity> _itemRenderEntity;
  bool _attached = false;
  int32_t _attachTime = 0;
  std::string _modelVariant;
  bool _hasModelVariant = false;
  std::string _bone;
  std::function<void(int32_t)> _destroyAuthoringEntity;
};

}  // namespace veldrin::client
