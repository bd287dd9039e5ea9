#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "dm/object.h"

namespace veldrin::dm {
class Receiver;
class Store;
class StoreTrace;
class TracerBuffered;
class TracerSync;
}  // namespace veldrin::dm
namespace veldrin::lua {
class ScriptHost;
}
namespace veldrin::om {
class DataStore;
}

namespace veldrin::client {

class Replica;

// The client's Lua host and its two stores, the replica 2 "game" (held by
// the client's replica) and the authoring store 3 "tmp", with their
// tracers. Rebuilt for every game; without the replica's receiver the
// client is in limbo and drops the server's object messages.
class GameStores {
 public:
  using PendingDatastores = std::vector<std::pair<dm::ObjectId, std::shared_ptr<om::DataStore>>>;

  // `replica` must outlive the stores.
  explicit GameStores(Replica& replica);
  ~GameStores();
  GameStores(const GameStores&) = delete;
  GameStores& operator=(const GameStores&) = delete;

  // The script host "client" (its collector suspended), both stores with
  // the object model's types, and the replica's store trace that keeps new
  // data stores until their controllers are restored.
  void CreateStores();
  // The receiver, then the buffered tracer for categories 2, 4, 5 and 3
  // and the sync tracer "client om" for 0, on each store.
  void CreateTracers();
  // The tracers and the store trace released, the held data stores let go,
  // the receiver shut down (it forgets its objects).
  void DestroyTracers();
  // The script host, the authoring store, the receiver and the replica, in
  // that order.
  void DestroyStores();

  bool IsInLimbo() const;
  // Data stores the replica allocated since the last call.
  PendingDatastores TakePendingDatastores() { return std::exchange(pending_datastores_, {}); }

  // Null outside a game.
  lua::ScriptHost* GetScriptHost() const { return script_host_.get(); }
  dm::Store* GetStore() const;
  dm::Store* GetAuthoringStore() const { return authoring_store_.get(); }
  dm::Receiver* GetReceiver() const;
  dm::TracerBuffered* GetRenderTracer() const;
  Replica& GetReplica() const { return replica_; }
  dm::TracerBuffered* GetAuthoringRenderTracer() const { return authoring_render_tracer_.get(); }

 private:
  void ReleaseLuaReferences();
  Replica& replica_;
  std::unique_ptr<lua::ScriptHost> script_host_;
  std::unique_ptr<dm::Store> authoring_store_;
  std::shared_ptr<dm::StoreTrace> alloc_trace_;
  PendingDatastores pending_datastores_;
  std::shared_ptr<dm::TracerBuffered> authoring_render_tracer_;
  std::shared_ptr<dm::TracerSync> authoring_object_model_tracer_;
};

}  // namespace veldrin::client
