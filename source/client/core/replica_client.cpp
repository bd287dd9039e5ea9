#include "client/core/replica_client.h"

#include "core/assert.h"
#include "core/log.h"
#include "csg/lua/lua_csg.h"
#include "csg/lua/lua_math.h"
#include "dm/receiver.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/update_frame.h"
#include "lib/lua/dm/lua_dm.h"
#include "lib/lua/om/lua_om.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "protocols/requests.h"
#include "protocols/update_dispatch.h"

namespace veldrin::client {
namespace {

namespace proto = tesseract::protocol;

}  // namespace

// The client's dispatch reduced to the replica and the acknowledgement; the
// receiver applies allocations, states and removals itself.
class ReplicaClient::Handler : public protocol::UpdateHandler {
 public:
  explicit Handler(ReplicaClient& client) : client_(client) {}

  void OnBeginUpdate(const proto::BeginUpdate& begin) override {
    client_.sequence_ = begin.sequence_number();
    client_.has_sequence_ = true;
  }
  void OnSetServerTick(const proto::SetServerTick& tick) override {
    client_.server_now_ = tick.now();
  }
  // Only without a replica: nothing to apply them to.
  void OnAllocObjects(const proto::AllocObjects&) override {}
  void OnUpdateObjectsInfo(const proto::UpdateObjectsInfo&) override {}
  void OnUpdateObject(const proto::UpdateObject&) override {}
  void OnRemoveObjects(const proto::RemoveObjects&) override {}
  void OnUpdateDebugShapes(const proto::UpdateDebugShapes&) override {}
  void OnEndUpdate() override { client_.FinishUpdate(); }
  void OnPostCommandReply(const proto::PostCommandReply&) override {}

 private:
  ReplicaClient& client_;
};

ReplicaClient::ReplicaClient(bool own)
    : own_(own), connection_(own), handler_(std::make_unique<Handler>(*this)) {
  if (own_) connection_.OnConnected([this] { ResetReplica(); });
}

ReplicaClient::~ReplicaClient() {
  connection_.Close();
  if (receiver_) receiver_->Shutdown();
}

bool ReplicaClient::Pump() {
  return connection_.Pump([this](const dm::UpdateFrame& frame) { return HandleFrame(frame); });
}

bool ReplicaClient::HandleFrame(const dm::UpdateFrame& frame) {
  if (on_message_) on_message_(frame);
  const proto::Update::Type type = GetType(frame);
  if (type == proto::Update::AllocObjects) PrepareForAllocation(frame);
  bool handled = true;
  if (receiver_) {
    handled = receiver_->ProcessFrame(frame, *handler_, nullptr);
  } else if (frame.GetKind() == dm::UpdateFrame::Kind::Parsed) {
    handled = protocol::DispatchUpdate(frame.GetUpdate(), *handler_);
  }
  if (!handled) {
    connection_.Refuse("the server sent an update of type " + std::to_string(int(type)) +
                       ", which has no handler");
  }
  return connection_.GetFailure().empty();
}

void ReplicaClient::PrepareForAllocation(const dm::UpdateFrame& frame) {
  if (!store_) ResetReplica();
  const auto held = [this](int32_t id) { return store_->FetchObject(id) != nullptr; };
  bool again = false;
  if (frame.GetKind() == dm::UpdateFrame::Kind::Alloc) {
    for (const auto& [id, type] : frame.GetAllocated()) again = again || held(id);
  } else {
    const auto& alloc = frame.GetUpdate().GetExtension(proto::AllocObjects::extension);
    for (const auto& entry : alloc.objects()) again = again || held(entry.object_id());
  }
  if (again) ResetReplica();
}

void ReplicaClient::FinishUpdate() {
  // A connection that ended under this read takes no acknowledgement.
  if (acknowledge_ && has_sequence_ && !connection_.IsClosed()) {
    last_finished_ = sequence_;
    proto::Request request;
    protocol::BuildFinishedUpdate(request, last_finished_);
    connection_.Queue(request);
  }
  if (on_applied_) on_applied_();
}

void ReplicaClient::ResetReplica() {
  if (receiver_) receiver_->Shutdown();
  receiver_.reset();
  store_trace_.reset();
  entities_.clear();
  store_.reset();
  if (!host_) {
    host_ = std::make_unique<lua::ScriptHost>("client");
    lua_State* L = host_->GetInterpreter();
    lua::csg::Open(L);
    lua::math::Open(L);
    lua::dm::Open(L);
    lua::om::Open(L);
  }
  store_ = std::make_unique<dm::Store>(2, "game");
  store_->SetInterpreter(host_->GetCallbackThread());
  om::RegisterObjectTypes(*store_);
  dm::RegisterLuaMapAllocators(*store_);  // the maps the server's scripts allocate
  if (register_types_) register_types_(*store_);
  store_trace_ = store_->TraceStore();
  store_trace_->OnAlloced([this](const std::shared_ptr<dm::Object>& object) {
    if (object->GetObjectType() != om::Entity::GetObjectTypeStatic()) return;
    entities_[object->GetObjectId()] = std::static_pointer_cast<om::Entity>(object);
  });
  store_trace_->OnDestroyed([this](dm::ObjectId id, bool) { entities_.erase(id); });
  receiver_ = std::make_unique<dm::Receiver>(*store_);
}

size_t ReplicaClient::GetObjectCount() const { return receiver_ ? receiver_->GetObjectCount() : 0; }

}  // namespace veldrin::client
