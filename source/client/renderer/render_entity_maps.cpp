/*
 * Keeps the registered render entities by store id and object id, and finishes new ones in a later
 * step. Create queues what it makes and, unless it is off-screen, stores it beside a trace that
 * removes it when its entity is destroyed. CreateRenderEntities then drains the queue, within a
 * deadline if there is one. Remove and Clear both take entries out of the maps before releasing
 * them.
 */
#include "client/renderer/render_entity_maps.h"

#include "client/renderer/render_entity.h"
#include "client/renderer/render_services.h"
#include "core/countdown_timer.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "dm/store.h"
#include "dm/trace.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_node.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

constexpr int kRenderTraceCategory = 2;

}  // namespace

RenderEntityMaps::~RenderEntityMaps() { Clear(); }

// Store ids 0 to 4 have a map; others give null, which callers treat as nothing registered.
RenderEntityMaps::Map* RenderEntityMaps::MapOf(int storeId) {
  return storeId >= 0 && storeId < kStoreCount ? &_renderEntities[storeId] : nullptr;
}

const RenderEntityMaps::Map* RenderEntityMaps::MapOf(int storeId) const {
  return storeId >= 0 && storeId < kStoreCount ? &_renderEntities[storeId] : nullptr;
}

std::shared_ptr<RenderEntity> RenderEntityMaps::Create(
    const std::shared_ptr<game_engine::RenderNode>& parent,
    const std::shared_ptr<om::Entity>& entity, uint32_t flags) {
  const bool offscreen = (flags & RenderEntity::kOffscreen) != 0;
  if (!offscreen) {
    // Keeps one render entity per registered entity: a repeated request returns the first, and its
    // `flags` are not applied to it.
    if (std::shared_ptr<RenderEntity> existing = Get(entity)) {
      // A request under the parking group leaves it where it is.
      if (parent != _services.GetProcess().engine->GetUnparentedRoot(parent)) {
        existing->SetParent(parent);
      }
      return existing;
    }
  }
  const int storeId = entity->GetStore().GetStoreId();
  const uint32_t objectId = entity->GetObjectId();
  LOG(client.core, 5) << "creating " << (offscreen ? "offscreen " : "")
                      << "render object (sid:" << storeId << " id:" << objectId
                      << " flags:" << flags << ")";
  std::shared_ptr<RenderEntity> renderEntity =
      RenderEntity::Create(_services, parent, entity, flags);
  // Queued weakly, so one dropped by its holder before its turn is skipped.
  _pending.push_back(renderEntity);
  Map* map = MapOf(storeId);
  if (offscreen || !map) return renderEntity;
  std::shared_ptr<dm::Trace> trace =
      entity->TraceObjectChanges("render dtor", kRenderTraceCategory);
  // Captures the ids only: a shared pointer to the entity would keep it alive and so keep this
  // callback from firing.
  trace->SetDestroyedCallback([this, storeId, objectId] {
    LOG(client.core, 5) << "destroying render object in trace callback " << storeId << ", "
                        << objectId;
    Remove(storeId, objectId);
  });
  (*map)[objectId] = Entry{renderEntity, std::move(trace)};
  return renderEntity;
}

std::shared_ptr<RenderEntity> RenderEntityMaps::Get(
    const std::shared_ptr<om::Entity>& entity) const {
  if (!entity) return nullptr;
  const Map* map = MapOf(entity->GetStore().GetStoreId());
  if (!map) return nullptr;
  const auto found = map->find(entity->GetObjectId());
  return found == map->end() ? nullptr : found->second.renderEntity;
}

// An unknown id does nothing, so the trace and the update handling may both remove the same
// object.
void RenderEntityMaps::Remove(int storeId, uint32_t objectId) {
  Map* map = MapOf(storeId);
  if (!map) return;
  const auto found = map->find(objectId);
  if (found == map->end()) return;
  // Out of the map before it goes: its teardown may reach the maps again.
  Entry entry = std::move(found->second);
  map->erase(found);
}

int RenderEntityMaps::CreateRenderEntities(std::optional<int> deadlineMs) {
  perfmon::TimelineCounterGuard counter("create render entities");
  const platform::CountdownTimer timer(deadlineMs.value_or(0));
  int finished = 0;
  while (!_pending.empty()) {
    if (deadlineMs && timer.Expired()) break;
    const std::shared_ptr<RenderEntity> renderEntity = _pending.back().lock();
    // Popped before FinishConstruction, whose renderers may queue children: popping afterwards
    // could take off a child instead. Such children are finished next, being last in the queue.
    _pending.pop_back();
    if (!renderEntity) continue;
    renderEntity->FinishConstruction();
    ++finished;
  }
  return finished;
}

size_t RenderEntityMaps::GetCount() const {
  size_t count = 0;
  for (const Map& map : _renderEntities) count += map.size();
  return count;
}

void RenderEntityMaps::Clear() {
  for (Map& map : _renderEntities) {
    // Each map is emptied before its render entities are released, so a teardown that looks itself
    // up finds nothing.
    Map dropped = std::move(map);
    map.clear();
  }
  _pending.clear();
}

void RenderEntityMaps::GetMemoryProfile(dm::MemoryProfile& profile) const {
  uint64_t bytes = 0;
  for (const Map& map : _renderEntities) {
    for (const auto& [id, entry] : map) entry.renderEntity->GetMemoryProfile(profile);
    // An estimate from the counts: 10 entries in 13 buckets give 520 + 208 = 728 bytes.
    bytes += 52 * map.size() + 16 * map.bucket_count();
  }
  profile["render_entities"][this] = bytes;
}

}  // namespace veldrin::client
