#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "dm/memory_profile.h"

namespace veldrin::dm {
class Trace;
}
namespace veldrin::game_engine {
class RenderNode;
}
namespace veldrin::om {
class Entity;
}

namespace veldrin::client {

class RenderEntity;
class RenderServices;

// The client's render entities: one per drawn entity of its stores, kept
// until the entity is destroyed ("render dtor" trace) or removed, and the
// queue of those whose construction is not finished yet. Off-screen ones
// are made and queued, never kept. Client thread only.
class RenderEntityMaps {
 public:
  static constexpr int kStoreCount = 5;

  // `services` is handed to every render entity made here.
  explicit RenderEntityMaps(RenderServices& services) : _services(services) {}
  ~RenderEntityMaps();
  RenderEntityMaps(const RenderEntityMaps&) = delete;
  RenderEntityMaps& operator=(const RenderEntityMaps&) = delete;

  // The registered render entity when there is one (moved under the
  // parent unless that is its scene's parking group); else a new one,
  // queued, and registered unless `flags` marks it off-screen.
  std::shared_ptr<RenderEntity> Create(const std::shared_ptr<game_engine::RenderNode>& parent,
                                       const std::shared_ptr<om::Entity>& entity, uint32_t flags);
  std::shared_ptr<RenderEntity> Get(const std::shared_ptr<om::Entity>& entity) const;
  // The update handling's removal of an object.
  void Remove(int storeId, uint32_t objectId);
  // Finishes queued render entities, the latest first, until none is left
  // or the deadline (ms, none when empty) has passed. Returns how many.
  int CreateRenderEntities(std::optional<int> deadlineMs);
  size_t GetPendingCount() const { return _pending.size(); }
  size_t GetCount() const;
  // At shutdown: every registered render entity goes.
  void Clear();
  // Each render entity's figures, then "render_entities" for the maps.
  void GetMemoryProfile(dm::MemoryProfile& profile) const;

 private:
  struct Entry {
    std::shared_ptr<RenderEntity> renderEntity;
    std::shared_ptr<dm::Trace> trace;
  };
  using Map = std::unordered_map<uint32_t, Entry>;

  Map* MapOf(int storeId);
  const Map* MapOf(int storeId) const;

  RenderServices& _services;
  std::array<Map, kStoreCount> _renderEntities;
  std::vector<std::weak_ptr<RenderEntity>> _pending;
};

}  // namespace veldrin::client
