#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "dm/object.h"
#include "protocols/update_dispatch.h"

struct lua_State;

namespace veldrin::dm {
class Receiver;
class Store;
class TracerBuffered;
class TracerSync;
class UpdateFrame;
}  // namespace veldrin::dm

namespace veldrin::client {

class ServerConnection;

// What the replica's owner does with an update beyond applying it. Each
// step does nothing unless overridden. Not called in limbo, except where
// said.
class ReplicaListener {
 public:
  virtual ~ReplicaListener() = default;
  virtual void OnServerTick(const tesseract::protocol::SetServerTick&) {}
  // Before a removal is applied, while its objects exist.
  virtual void OnRemoving(const dm::UpdateFrame&) {}
  // Each object a removal lets go of.
  virtual void OnRemoved(const std::shared_ptr<dm::Object>&) {}
  // After each state or removal message.
  virtual void OnObjectMessageApplied() {}
  // Also in limbo.
  virtual void OnUpdateObjectsInfo(const tesseract::protocol::UpdateObjectsInfo&) {}
  virtual void OnUpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes&) {}
  virtual void OnPostCommandReply(const tesseract::protocol::PostCommandReply&) {}
  // After the acknowledgement, before the update's buffered changes reach
  // their listeners.
  virtual void OnEndUpdate() {}
  // Once they have.
  virtual void OnUpdateApplied() {}
  // Before the receiver lets go of the old world's objects.
  virtual void OnStartOver() {}
};

// The client's tracers on `store`: `buffered` for the categories that wait
// for the end of an update (2, 4, 5 and 3), `sync` for the object model's
// (0).
void AddClientTracers(dm::Store& store, const std::shared_ptr<dm::TracerBuffered>& buffered,
                      const std::shared_ptr<dm::TracerSync>& sync);

// The client's replica of the server's world: store 2 "game", the receiver
// that fills it, its tracers, and the bookkeeping of each update (begin,
// tick, end, acknowledgement). Without a receiver it is in limbo and drops
// the object messages and the update's end, unacknowledged. An allocation
// of an object it holds already means the server started a new world: the
// receiver lets go of the old one first. Client thread only.
class Replica : private protocol::UpdateHandler {
 public:
  // What an update type without a handler does to the stream.
  enum class UnknownUpdates { kRefuse, kSkip };
  using RegisterTypesFn = std::function<void(dm::Store&)>;

  // `connection` takes the acknowledgements and the refusals; it must
  // outlive the replica.
  Replica(ServerConnection& connection, UnknownUpdates unknown);
  ~Replica() override;
  Replica(const Replica&) = delete;
  Replica& operator=(const Replica&) = delete;

  void SetListener(ReplicaListener* listener) { listener_ = listener; }
  void SetAcknowledging(bool acknowledge) { acknowledge_ = acknowledge; }

  // A new store with the object model's types, the maps the server's
  // scripts allocate and `registerTypes`; its Lua values live on
  // `interpreter`.
  void CreateStore(lua_State* interpreter, const RegisterTypesFn& registerTypes = nullptr);
  // The receiver alone, for an owner whose store nothing traces: limbo
  // ends.
  void CreateReceiver();
  // The receiver, then the buffered tracer "client render" for categories
  // 2, 4, 5 and 3 and the sync tracer "client om" for 0.
  void CreateTracers();
  // The tracers released and the receiver shut down: it forgets its objects.
  void DestroyTracers();
  // The receiver, then the store.
  void DestroyStore();

  // One frame off the connection. False when it was refused (the
  // connection says why); the stream must stop then.
  bool ProcessFrame(const dm::UpdateFrame& frame);

  bool IsInLimbo() const { return receiver_ == nullptr; }
  dm::Store* GetStore() const { return store_.get(); }
  dm::Receiver* GetReceiver() const { return receiver_.get(); }
  // Null without the tracers.
  dm::TracerBuffered* GetRenderTracer() const { return render_tracer_.get(); }
  // The last BeginUpdate's number and SetServerTick's now.
  uint32_t GetSequence() const { return sequence_; }
  uint32_t GetServerNow() const { return server_now_; }
  // The number of the last update acknowledged, 0 before the first.
  uint32_t GetLastFinished() const { return last_finished_; }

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
  bool HoldsAnyOf(const dm::UpdateFrame& alloc) const;
  void StartOver();
  bool Unhandled(int type);

  ServerConnection& connection_;
  const UnknownUpdates unknown_;
  ReplicaListener* listener_ = nullptr;
  bool acknowledge_ = true;
  uint32_t sequence_ = 0;
  uint32_t server_now_ = 0;
  uint32_t last_finished_ = 0;
  // Skipped update types, each logged once.
  std::set<int> skipped_types_;

  std::unique_ptr<dm::Store> store_;
  std::shared_ptr<dm::Receiver> receiver_;
  std::shared_ptr<dm::TracerBuffered> render_tracer_;
  std::shared_ptr<dm::TracerSync> object_model_tracer_;
};

}  // namespace veldrin::client
