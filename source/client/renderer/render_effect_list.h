#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client/renderer/client_effect_services.h"
#include "client/renderer/client_only_effects.h"
#include "client/renderer/render_component.h"
#include "client/renderer/render_inner_effect_list.h"
#include "core/guard.h"
#include "dm/map.h"

namespace veldrin::dm {
class Record;
template <typename M>
class MapTrace;
template <typename R>
class RecordTrace;
}  // namespace veldrin::dm
namespace veldrin::om {
class Effect;
class EffectList;
}  // namespace veldrin::om

namespace veldrin::client {

class RenderEntity;
struct FrameStartInfo;

// Runs the effects of an EffectList as inner lists of tracks, in effect-id
// order so that the animation started last ends on top in every run.
class RenderEffectList : public RenderComponent, public ClientOnlyEffects {
 public:
  RenderEffectList(RenderEntity& entity, const std::shared_ptr<om::EffectList>& effectList,
                   ClientEffectServices services);
  ~RenderEffectList() override;
  RenderEffectList(const RenderEffectList&) = delete;
  RenderEffectList& operator=(const RenderEffectList&) = delete;

  int StartClientOnlyEffect(const std::string& effectName, const EffectParams& params) override;
  bool StopClientOnlyEffect(int effectId) override;
  void GetMemoryProfile(dm::MemoryProfile& profile) const override;
  size_t GetEffectCount() const;

 private:
  using Effects = dm::Map<int, std::shared_ptr<om::Effect>>;
  using InnerLists = std::map<int32_t, RenderInnerEffectList>;

  void OnEffectsUpdated(const Effects::Container& changed, const std::vector<int>& removed);
  void AddEffect(int id, const std::shared_ptr<om::Effect>& effect);
  void Update(const FrameStartInfo& info);
  static void UpdateLists(InnerLists& lists, const FrameStartInfo& info);

  RenderEntity& _entity;
  std::string _logPrefix;
  std::weak_ptr<om::EffectList> _effectList;
  ClientEffectServices _services;
  core::Guard _frameGuard;
  std::shared_ptr<dm::MapTrace<Effects>> _effectsTrace;
  std::shared_ptr<dm::RecordTrace<dm::Record>> _entityTrace;
  bool _entityAlive = true;
  InnerLists _effects;
  int32_t _nextClientEffectId = 1;
  std::unique_ptr<InnerLists> _clientEffects;
};

// Type 1016's renderer: a RenderEffectList with the services of the render
// entity's host, none when the host has none.
std::shared_ptr<RenderComponent> MakeEffectListRenderer(
    RenderEntity& entity, const std::shared_ptr<dm::Object>& component);

}  // namespace veldrin::client
