/*
 * Turns the effects of one entity into inner lists of tracks and advances them at the start of
 * each render frame. Changes in the effect list reach _effects through a trace, while client-only
 * effects live in a second map with ids of their own, so equal ids in the two maps do not clash.
 * Stopping an effect does not erase it: a later frame update drops the list once it reports that
 * it is done. When the entity is destroyed a flag halts the updates.
 */
#include "client/renderer/render_effect_list.h"

#include <sstream>
#include <tuple>
#include <utility>

#include "client/core/frame_start_info.h"
#include "client/renderer/animation_controller.h"
#include "client/renderer/component_field.h"
#include "client/renderer/component_renderers.h"
#include "client/renderer/effect_log_prefix.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_services.h"
#include "core/assert.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "dm/map_trace.h"
#include "dm/record_trace.h"
#include "om/components/effect.h"
#include "om/components/effect_list.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

constexpr int kRenderTraceCategory = 2;

}  // namespace

RenderEffectList::RenderEffectList(RenderEntity& entity,
                                   const std::shared_ptr<om::EffectList>& effectList,
                                   ClientEffectServices services)
    : _entity(entity), _effectList(effectList), _services(std::move(services)) {
  ASSERT(effectList);
  const std::string& pose = effectList->GetInitialPoseAnimation();
  // Applied before the trace is installed, so the pose is in place before the first inner list is
  // built.
  if (!pose.empty()) entity.GetAnimationController().ApplyCustomPose(pose, 0);
  std::ostringstream prefix;
  prefix << "[" << entity.GetEntity() << " effect_list"
         << "]";
  _logPrefix = prefix.str();
  // The handler may run within this statement, before _effectsTrace is assigned. It needs _entity,
  // _services, _logPrefix and _effects, which are ready by now, so the prefix must be built above.
  _effectsTrace =
      ComponentField<Effects>(*effectList, "effects")
          .TraceChanges("RenderEffectList", kRenderTraceCategory)
          ->OnUpdated([this](const Effects::Container& changed, const std::vector<int>& removed) {
            OnEffectsUpdated(changed, removed);
          })
          ->PushObjectState();
  if (const std::shared_ptr<om::Entity> owner = entity.GetEntity()) {
    // Only sets a flag that Update reads on the next frame, so no track is torn down from inside
    // the callback.
    _entityTrace =
        owner->TraceChanges("effect list watch", kRenderTraceCategory)->OnDestroyed([this] {
          _entityAlive = false;
        });
  }
  // Every frame for the list's life, idle ones too: the trace and the
  // "update effects" time show each list.
  _frameGuard = entity.GetServices().OnRenderFrameStart([this](const FrameStartInfo& info) {
    perfmon::TimelineCounterGuard counter("update effects");
    Update(info);
  });
}

RenderEffectList::~RenderEffectList() {
  EFFECT_LOG(_logPrefix, 9) << "destroying render effect list";
  // Tracks clean up in their destructors, so both maps are emptied while the other members still
  // exist.
  _clientEffects.reset();
  _effects.clear();
  _entityTrace.reset();
  _effectsTrace.reset();
  _frameGuard.Clear();
}

void RenderEffectList::OnEffectsUpdated(const Effects::Container& changed,
                                        const std::vector<int>& removed) {
  // Additions run before removals, so an id that is in both ends up stopped.
  for (const auto& [id, effect] : changed) AddEffect(id, effect);
  for (const int id : removed) {
    // An effect that ran out by itself has already left the map, and its removal is then ignored.
    const auto found = _effects.find(id);
    if (found != _effects.end()) found->second.Stop();
  }
}

void RenderEffectList::AddEffect(int id, const std::shared_ptr<om::Effect>& effect) {
  if (!effect) return;
  EFFECT_LOG(_logPrefix, 5) << "adding effect " << effect->GetName();
  // Replacing destroys the old tracks, so their clean-up runs first.
  // Server ids mostly grow: a new last id needs no search.
  auto at = _effects.end();
  // With ids 3 and 7 held, 9 goes straight to the end, 5 gets the position of 7, and 7 erases the
  // old list first. Because id is at most the last key, lower_bound cannot return end() and may be
  // dereferenced.
  if (!_effects.empty() && id <= _effects.rbegin()->first) {
    at = _effects.lower_bound(id);
    if (at->first == id) at = _effects.erase(at);
  }
  _effects.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(id),
                        std::forward_as_tuple(_entity, effect, _services));
}

void RenderEffectList::UpdateLists(InnerLists& lists, const FrameStartInfo& info) {
  for (auto it = lists.begin(); it != lists.end();) {
    it->second.Update(info);
    // erase returns the following iterator, so a finished list can go in mid-walk, in the same
    // frame in which it finished.
    it = it->second.IsDone() ? lists.erase(it) : std::next(it);
  }
}

void RenderEffectList::Update(const FrameStartInfo& info) {
  if (!_entityAlive) {
    EFFECT_LOG(_logPrefix, 5) << "skipping updated effects for destroyed entity";
    return;
  }
  EFFECT_LOG(_logPrefix, 5) << "updating effects for entity " << _entity.GetName();
  UpdateLists(_effects, info);
  if (_clientEffects) UpdateLists(*_clientEffects, info);
}

// Ids count up from 1, which leaves 0 free to mean that nothing was started. An id is taken only
// after allocation succeeds: two failed calls followed by a good one still give 1.
int RenderEffectList::StartClientOnlyEffect(const std::string& effectName,
                                            const EffectParams& params) {
  if (!_services.allocateEffect) return 0;
  std::shared_ptr<om::Effect> effect = _services.allocateEffect();
  if (!effect) return 0;
  effect->SetParams(std::map<std::string, om::Selection>(params.begin(), params.end()));
  const int32_t id = _nextClientEffectId++;
  effect->Init(id, effectName, _services.now ? _services.now() : 0);
  if (!_clientEffects) _clientEffects = std::make_unique<InnerLists>();
  // emplace would keep an existing entry, so a list under the same id has to go first.
  _clientEffects->erase(id);
  _clientEffects->emplace(id, RenderInnerEffectList(_entity, effect, _services));
  return id;
}

// True means that the list was found and told to stop. Until an update drops it, the list still
// counts in GetEffectCount and a second stop also returns true.
bool RenderEffectList::StopClientOnlyEffect(int effectId) {
  if (!_clientEffects) return false;
  const auto found = _clientEffects->find(effectId);
  if (found == _clientEffects->end()) return false;
  found->second.Stop();
  return true;
}

size_t RenderEffectList::GetEffectCount() const {
  return _effects.size() + (_clientEffects ? _clientEffects->size() : 0);
}

void RenderEffectList::GetMemoryProfile(dm::MemoryProfile& profile) const {
  const size_t lists = GetEffectCount();
  profile["RenderEffectList"][this] =
      sizeof(*this) + _logPrefix.capacity() + lists * (sizeof(RenderInnerEffectList) + 48);
}

std::shared_ptr<RenderComponent> MakeEffectListRenderer(
    RenderEntity& entity, const std::shared_ptr<dm::Object>& component) {
  const ClientEffectServices* services = entity.GetServices().GetEffectServices();
  if (!services) return nullptr;
  // The cast is unchecked, so the component must really be an EffectList. The services are copied,
  // and the list keeps its own set.
  return std::make_shared<RenderEffectList>(
      entity, std::static_pointer_cast<om::EffectList>(component), *services);
}

}  // namespace veldrin::client
