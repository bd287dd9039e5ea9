#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "client/core/load_progress.h"
#include "client/core/ui_screen.h"
#include "lib/json/node.h"
#include "protocols/update_dispatch.h"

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
class ServerConnection;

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
  // settling `progressDeferred` here.
  std::function<void()> finish;
};

// The server's update messages on the client: dispatched by type into the
// replica through the receiver, acknowledged per complete update, the root
// entity bound once it arrives, and a load's progress reported. Between a
// teardown and the next tracers (limbo) the object messages are dropped
// and nothing is acknowledged. Client thread only.
class ServerUpdates : private protocol::UpdateHandler {
 public:
  // (screen, whether to navigate the browser to it)
  using ShowScreenFn = std::function<void(int screen, bool navigate)>;
  // The data stores the replica allocated in this update get their
  // controllers.
  using RestoreDatastoresFn = std::function<void()>;

  // All must outlive the handler.
  ServerUpdates(GameStores& stores, GameServices& services, ClientSlots& slots,
                ServerConnection& connection);
  ~ServerUpdates() override;

  void SetProtobufRouter(std::shared_ptr<rpc::ProtobufRouter> router) {
    protobuf_router_ = std::move(router);
  }
  void SetRenderHost(RenderEntityHost* host) { render_host_ = host; }
  void SetShowScreen(ShowScreenFn show) { show_screen_ = std::move(show); }
  void SetRestoreDatastores(RestoreDatastoresFn restore) {
    restore_datastores_ = std::move(restore);
  }

  // One message of the receive queue; always goes on reading.
  bool ProcessMessage(const dm::UpdateFrame& frame);
  // The progress callback of the server's restart: its loading is 0 to 50.
  void OnServerLoadProgress(const json::Node& progress);

  LoadState& GetLoadState() { return load_; }
  const std::shared_ptr<rpc::ReactorDeferred>& GetLoadProgressDeferred() const {
    return load_.progressDeferred;
  }
  uint32_t GetLastUpdateSequence() const { return last_update_sequence_; }
  std::shared_ptr<om::Entity> GetRootEntity() const { return root_entity_.lock(); }
  // The teardown lets go of the root entity.
  void ReleaseRootEntity() { root_entity_.reset(); }

 private:
  void OnBeginUpdate(const tesseract::protocol::BeginUpdate& begin) override;
  void OnSetServerTick(const tesseract::protocol::SetServerTick& tick) override;
  void OnAllocObjects(const tesseract::protocol::AllocObjects&) override {}
  void OnUpdateObjectsInfo(const tesseract::protocol::UpdateObjectsInfo& info) override;
  void OnUpdateObject(const tesseract::protocol::UpdateObject&) override {}
  void OnRemoveObjects(const tesseract::protocol::RemoveObjects&) override {}
  void OnUpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes& shapes) override;
  void OnEndUpdate() override;
  void OnPostCommandReply(const tesseract::protocol::PostCommandReply& reply) override;

  // The receiver's three messages, which it applies itself.
  void ApplyAlloc(const dm::UpdateFrame& frame);
  void ApplyUpdate(const dm::UpdateFrame& frame);
  void ApplyRemove(const dm::UpdateFrame& frame);
  void CountLoadedObject();
  void FinishLoad();
  void BindRootEntity();
  void SkipUnhandled(int type);

  GameStores& stores_;
  GameServices& services_;
  ClientSlots& slots_;
  ServerConnection& connection_;
  std::shared_ptr<rpc::ProtobufRouter> protobuf_router_;
  RenderEntityHost* render_host_ = nullptr;
  ShowScreenFn show_screen_;
  RestoreDatastoresFn restore_datastores_;
  uint32_t last_update_sequence_ = 0;
  std::weak_ptr<om::Entity> root_entity_;
  bool root_refused_ = false;  // logged once
  LoadState load_;
  LoadProgress progress_;
  // Update types without a handler, each logged once.
  std::set<int> unhandled_types_;
};

}  // namespace veldrin::client
