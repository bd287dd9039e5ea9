#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "lib/lua/lua_headers.h"

namespace veldrin::dm {
class Store;
}
namespace veldrin::om {
class DataStore;
class Entity;
}  // namespace veldrin::om

namespace veldrin::client {

// The client's own entities and datastores in the authoring store (3), and
// the datastores from the server whose client controllers are still to be
// made. Client thread only.
class AuthoringEntities {
 public:
  using EntityMap = absl::flat_hash_map<int32_t, std::shared_ptr<om::Entity>>;
  // The script host's callback thread, for callers without a Lua state.
  using CallbackThread = std::function<lua_State*()>;
  // Destroys the entity's render entity, when it has one.
  using RenderEntityDestroyer = std::function<void(const om::Entity&)>;

  AuthoringEntities(CallbackThread callbackThread, RenderEntityDestroyer destroyRenderEntity);
  ~AuthoringEntities();
  AuthoringEntities(const AuthoringEntities&) = delete;
  AuthoringEntities& operator=(const AuthoringEntities&) = delete;

  // The store of a new game; the entities of a loaded one, if any, are kept.
  void Attach(dm::Store& store, EntityMap loaded = {});
  // Teardown: the entities are released (not destroyed: their store goes).
  void Detach();

  std::shared_ptr<om::Entity> CreateAuthoringEntity(lua_State* L, const std::string& uri);
  // An id that is no authoring entity of the map does nothing.
  void DestroyAuthoringEntity(lua_State* L, int32_t id);
  std::shared_ptr<om::DataStore> CreateDatastore();

  // A datastore the replica store has made since the last update's end.
  void AddPendingDatastore(int32_t id, std::weak_ptr<om::DataStore> datastore);
  // Every pending controller is made, then every one's data restored, then
  // the keep-alive references dropped; the list is emptied.
  void RestoreDatastoreControllers();

  const EntityMap& GetEntities() const { return entities_; }
  size_t GetPendingDatastoreCount() const { return pendingDatastores_.size(); }

 private:
  CallbackThread callbackThread_;
  RenderEntityDestroyer destroyRenderEntity_;
  dm::Store* store_ = nullptr;
  EntityMap entities_;
  std::vector<std::pair<int32_t, std::weak_ptr<om::DataStore>>> pendingDatastores_;
};

}  // namespace veldrin::client
