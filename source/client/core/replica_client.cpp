/*
 * Feeds a replica from one connection: a pump reads the buffered frames, passes each through the
 * message callback to the replica, then flushes the acknowledgements. For an own client the
 * connect callback builds the store and receiver before the first frame is handled; a foreign peer
 * stays in limbo unless ResetReplica is called. A store trace keeps the entity map in step.
 */
#include "client/core/replica_client.h"

#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/receiver.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "om/entity.h"

namespace veldrin::client {

// The updates' ends, for the owner's callback.
class ReplicaClient::Listener : public ReplicaListener {
 public:
  explicit Listener(ReplicaClient& client) : client_(client) {}

  void OnUpdateApplied() override {
    if (client_.on_applied_) client_.on_applied_();
  }

 private:
  ReplicaClient& client_;
};

ReplicaClient::ReplicaClient(bool own)
    : own_(own), connection_(own), listener_(std::make_unique<Listener>(*this)) {
  replica_.SetListener(listener_.get());
  if (own_) connection_.OnConnected([this] { ResetReplica(); });
}

ReplicaClient::~ReplicaClient() {
  connection_.Close();
  replica_.DestroyTracers();
}

bool ReplicaClient::Pump() {
  const bool open =
      connection_.Pump([this](const dm::UpdateFrame& frame) { return HandleFrame(frame); });
  // No frame loop here: each pump is a frame and sends its acknowledgements.
  connection_.Flush();
  // Taken before the flush, so updates applied ahead of a refusal are still acknowledged when this
  // is false.
  return open;
}

bool ReplicaClient::HandleFrame(const dm::UpdateFrame& frame) {
  if (on_message_) on_message_(frame);
  return replica_.ProcessFrame(frame);
}

void ReplicaClient::ResetReplica() {
  // Receiver, trace and entity map let go of the old store before it is destroyed, and it must be
  // gone before CreateStore makes the next. The script host is made once and serves every later
  // reset.
  replica_.DestroyTracers();
  store_trace_.reset();
  entities_.clear();
  replica_.DestroyStore();
  if (!host_) {
    host_ = std::make_unique<lua::ScriptHost>("client");
    lua_State* L = host_->GetInterpreter();
    lua::csg::Open(L);
    lua::math::Open(L);
    lua::dm::Open(L);
    lua::om::Open(L);
  }
  replica_.CreateStore(host_->GetCallbackThread(), register_types_);
  dm::Store& store = *replica_.GetStore();
  store_trace_ = store.TraceStore();
  store_trace_->OnAlloced([this](const std::shared_ptr<dm::Object>& object) {
    if (object->GetObjectType() != om::Entity::GetObjectTypeStatic()) return;
    entities_[object->GetObjectId()] = std::static_pointer_cast<om::Entity>(object);
  });
  // Called for other objects too; erasing an id the map lacks does nothing.
  store_trace_->OnDestroyed([this](dm::ObjectId id, bool) { entities_.erase(id); });
  // Nothing traces the tool's replica; a test may add tracers of its own.
  replica_.CreateReceiver();
}

size_t ReplicaClient::GetObjectCount() const {
  const dm::Receiver* receiver = replica_.GetReceiver();
  return receiver ? receiver->GetObjectCount() : 0;
}

}  // namespace veldrin::client
