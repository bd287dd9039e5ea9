#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/core/load_progress.h"
#include "client/core/replica.h"
#include "client/core/ui_screen.h"
#include "lib/json/node.h"

namespace veldrin::dm {
class UpdateFrame;
}
namespace veldrin::om {
class Entity;
}
namespace veldrin::rpc {
class ProtobufRouter;
class ReactorDeferred;
}  // namespace veldrin::rpc

namespace veldrin::client {

class ClientSlots;
class GameServices;
class GameStores;
class RenderEntityHost;

// What a start or a load leaves for the first complete update after it.
struct LoadState {
  bool initialUpdate = false;
  // The user interface's wait for the load: progress 0 to 100.
  std::shared_ptr<rpc::ReactorDeferred> progressDeferred;
  // The server's failure to load the save; empty when it loaded.
  std::string errorText;
  // No input, Lua update or authoring traces while set.
  bool blocksInput = false;
  int screenAfterLoad = -1;
  // Set when the load's owner settles it: called at that update instead of
  // settling `progressDeferred` here; true when the load ended well and its
  // screen is shown.
  std::function<bool()> finish;
};

// The game's listener on its replica: the clock and the server tick's slot,
// a load's progress and its end, the data stores' controllers, the
// pending traces, the root entity bound once it arrives, the render side
// and the remote calls' replies. Client thread only.
class ServerUpdates : private ReplicaListener {
 public:
  // (screen, whether to navigate the browser to it)
  using ShowScreenFn = std::function<void(int screen, bool navigate)>;
  // The data stores the replica allocated in this update get their
  // controllers.
  using RestoreDatastoresFn = std::function<void()>;

  // All must outlive the listener; it listens on the stores' replica.
  ServerUpdates(GameStores& stores, GameServices& services, ClientSlots& slots);
  ~ServerUpdates() override;

  void SetProtobufRouter(std::shared_ptr<rpc::ProtobufRouter> router) {
    protobuf_router_ = std::move(router);
  }
  void SetRenderHost(RenderEntityHost* host) { render_host_ = host; }
  void SetShowScreen(ShowScreenFn show) { show_screen_ = std::move(show); }
  void SetRestoreDatastores(RestoreDatastoresFn restore) {
    restore_datastores_ = std::move(restore);
  }

  // The progress callback of the server's restart: its loading is 0 to 50.
  void OnServerLoadProgress(const json::Node& progress);

  LoadState& GetLoadState() { return load_; }
  const std::shared_ptr<rpc::ReactorDeferred>& GetLoadProgressDeferred() const {
    return load_.progressDeferred;
  }
  uint32_t GetLastUpdateSequence() const { return replica_.GetSequence(); }
  std::shared_ptr<om::Entity> GetRootEntity() const { return root_entity_.lock(); }
  // The teardown lets go of the root entity.
  void ReleaseRootEntity() { root_entity_.reset(); }

 private:
  void OnServerTick(const tesseract::protocol::SetServerTick& tick) override;
  void OnRemoving(const dm::UpdateFrame& frame) override;
  void OnRemoved(const std::shared_ptr<dm::Object>& object) override;
  void OnObjectMessageApplied() override;
  void OnUpdateObjectsInfo(const tesseract::protocol::UpdateObjectsInfo& info) override;
  void OnUpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes& shapes) override;
  void OnEndUpdate() override;
  void OnUpdateApplied() override;
  void OnPostCommandReply(const tesseract::protocol::PostCommandReply& reply) override;
  void OnStartOver() override;

  void CountLoadedObject();
  // Settles the load; true when it ended well and its screen is shown.
  bool FinishLoad();
  void BindRootEntity();

  GameStores& stores_;
  Replica& replica_;
  GameServices& services_;
  ClientSlots& slots_;
  std::shared_ptr<rpc::ProtobufRouter> protobuf_router_;
  RenderEntityHost* render_host_ = nullptr;
  ShowScreenFn show_screen_;
  RestoreDatastoresFn restore_datastores_;
  std::weak_ptr<om::Entity> root_entity_;
  bool root_refused_ = false;  // logged once
  LoadState load_;
  LoadProgress progress_;
  // Set by the end of the load's update, for the line after its flush.
  bool loaded_ = false;
};

}  // namespace veldrin::client
