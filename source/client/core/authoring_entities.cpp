/*
 * Keeps the client's own entities alive in a map keyed by object id, and finishes the data stores
 * that arrive from the replica. Creating either kind of object needs a store, so it works only
 * between Attach and Detach. Pending data stores take a separate path: they are queued as weak
 * references, and one restore call takes them through three passes and empties the queue.
 */
#include "client/core/authoring_entities.h"

#include "core/assert.h"
#include "core/exception.h"
#include "core/log.h"
#include "dm/store.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"

namespace veldrin::client {

AuthoringEntities::AuthoringEntities(CallbackThread callbackThread,
                                     RenderEntityDestroyer destroyRenderEntity)
    : callbackThread_(std::move(callbackThread)),
      destroyRenderEntity_(std::move(destroyRenderEntity)) {}

AuthoringEntities::~AuthoringEntities() = default;

// The store is borrowed, so it has to stay alive until Detach or the next Attach. The map passed
// in replaces the current one whole; with the default empty map, entities still held are let go.
// Pending datastores are left as they are.
void AuthoringEntities::Attach(dm::Store& store, EntityMap loaded) {
  store_ = &store;
  entities_ = std::move(loaded);
}

void AuthoringEntities::Detach() {
  entities_.clear();
  pendingDatastores_.clear();
  store_ = nullptr;
}

std::shared_ptr<om::Entity> AuthoringEntities::CreateAuthoringEntity(lua_State* L,
                                                                     const std::string& uri) {
  if (!store_) throw core::Exception("no authoring store to create " + uri + " in");
  if (!L) L = callbackThread_();
  std::shared_ptr<om::Entity> entity = store_->AllocObject<om::Entity>();
  om::InitEntity(L, entity, uri.c_str());
  // Entered only after InitEntity has returned, so an entity whose set-up throws is never listed.
  entities_[entity->GetObjectId()] = entity;
  LOG(client.core, 7) << "created new empty authoring entity " << entity;
  return entity;
}

void AuthoringEntities::DestroyAuthoringEntity(lua_State* L, int32_t id) {
  const auto found = entities_.find(id);
  if (found == entities_.end()) return;
  // A copy, because erasing the map entry could otherwise drop the last reference while the steps
  // below still need the entity.
  std::shared_ptr<om::Entity> entity = found->second;
  LOG(client.core, 7) << "destroying authoring entity " << entity;
  // Out of the map before the destroyers run, so a nested call with the same id finds nothing and
  // returns.
  entities_.erase(found);
  if (destroyRenderEntity_) destroyRenderEntity_(*entity);
  om::DestroyEntity(L ? L : callbackThread_(), entity);
  // DestroyEntity has to reset the pointer it is given, so the local copy is empty by now.
  ASSERT(!entity);
}

// Unlike an entity, the datastore is not recorded here; the caller receives the reference.
std::shared_ptr<om::DataStore> AuthoringEntities::CreateDatastore() {
  if (!store_) throw core::Exception("no authoring store to create a datastore in");
  return store_->AllocObject<om::DataStore>();
}

void AuthoringEntities::AddPendingDatastore(int32_t id, std::weak_ptr<om::DataStore> datastore) {
  pendingDatastores_.emplace_back(id, std::move(datastore));
}

void AuthoringEntities::RestoreDatastoreControllers() {
  // One pass per step over the whole list, so every controller exists
  // before any data refers to it.
  const auto eachLive = [this](const auto& step) {
    // The weak reference is locked anew in each pass, so a datastore can drop out between passes,
    // and one gone from the start is logged three times. A step must not add to the list, since
    // the loop runs over the vector itself.
    for (const auto& [id, weak] : pendingDatastores_) {
      if (const std::shared_ptr<om::DataStore> datastore = weak.lock()) {
        step(datastore);
      } else {
        LOG(client.core, 7) << "datastore id:" << id << " did not surive the journey";
      }
    }
  };
  LOG(client.core, 7) << "restoring datastores controllers";
  eachLive([](const std::shared_ptr<om::DataStore>& d) { d->RestoreClientController(d); });
  LOG(client.core, 7) << "finished restoring datastores controllers";
  LOG(client.core, 7) << "restoring datastores controller data";
  eachLive([](const std::shared_ptr<om::DataStore>& d) { d->RestoreControllerData(); });
  LOG(client.core, 7) << "removing keep alive references to datastores";
  // Comes last, since a datastore held only by its keep-alive reference could otherwise vanish
  // before its data is restored.
  eachLive([](const std::shared_ptr<om::DataStore>& d) { d->ClearKeepAlive(); });
  LOG(client.core, 7) << "finished restoring datastores controller data";
  pendingDatastores_.clear();
}

}  // namespace veldrin::client
