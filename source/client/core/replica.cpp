/*
 * Applies the server's update stream to the client's copy of the game objects. ProcessFrame sends
 * the three object messages to the Apply methods, which pass them to the receiver that writes into
 * the store, and the rest through the protocol dispatcher to the On handlers. The optional
 * listener is told around each step, and the render tracer is flushed at fixed points so that
 * buffered changes arrive while their objects exist. BeginUpdate's sequence number is kept until
 * EndUpdate acknowledges it.
 */
#include "client/core/replica.h"

#include <chrono>
#include <string>

#include "client/core/server_connection.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "dm/receiver.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "dm/update_frame.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/register_object_types.h"
#include "protocols/requests.h"

namespace veldrin::client {
namespace {

namespace proto = tesseract::protocol;

// Lua's SYNC_TRACE (4) and ASYNC_TRACE (5) both wait for the flush here.
constexpr int kBufferedCategories[] = {2, 4, 5, 3};
constexpr int kObjectModelCategory = 0;
constexpr int64_t kSlowUpdateMs = 100;

// Returns nothing so that void handlers can warn and leave in one statement. The dropped message
// still counts as processed, so the connection goes on.
void WarnLimbo(const char* message) {
  LOG(client.core, 3) << "ignoring " << message << ". still in limbo while loading.";
}

}  // namespace

// GameStores calls this for the authoring store too, so a category added here is traced in both
// stores.
void AddClientTracers(dm::Store& store, const std::shared_ptr<dm::TracerBuffered>& buffered,
                      const std::shared_ptr<dm::TracerSync>& sync) {
  for (int category : kBufferedCategories) store.AddTracer(buffered, category);
  store.AddTracer(sync, kObjectModelCategory);
}

Replica::Replica(ServerConnection& connection, UnknownUpdates unknown)
    : connection_(connection), unknown_(unknown) {}

Replica::~Replica() {
  DestroyTracers();
  DestroyStore();
}

void Replica::CreateStore(lua_State* interpreter, const RegisterTypesFn& registerTypes) {
  store_ = std::make_unique<dm::Store>(2, "game");
  om::RegisterObjectTypes(*store_);
  dm::RegisterLuaMapAllocators(*store_);
  if (registerTypes) registerTypes(*store_);
  store_->SetInterpreter(interpreter);
}

// Needs the store, which the receiver is built on. CreateStore alone leaves the replica without a
// receiver.
void Replica::CreateReceiver() { receiver_ = std::make_shared<dm::Receiver>(*store_); }

void Replica::CreateTracers() {
  CreateReceiver();
  render_tracer_ = std::make_shared<dm::TracerBuffered>("client render", *store_);
  object_model_tracer_ = std::make_shared<dm::TracerSync>("client om");
  AddClientTracers(*store_, render_tracer_, object_model_tracer_);
}

// The receiver is shut down here but released only in DestroyStore, so the store is still there
// while it lets go of its objects.
void Replica::DestroyTracers() {
  render_tracer_.reset();
  object_model_tracer_.reset();
  if (receiver_) receiver_->Shutdown();
}

void Replica::DestroyStore() {
  // The receiver was built on a reference to the store and has to go before it.
  receiver_.reset();
  store_.reset();
}

bool Replica::ProcessFrame(const dm::UpdateFrame& frame) {
  const proto::Update::Type type = GetUpdateType(frame);
  switch (type) {
    case proto::Update::AllocObjects:
      ApplyAlloc(frame);
      return true;
    case proto::Update::UpdateObject:
      ApplyUpdate(frame);
      return true;
    case proto::Update::RemoveObjects:
      ApplyRemove(frame);
      return true;
    default:
      // The right side runs only when the dispatcher returns false. ProcessFrame itself therefore
      // returns false only for an unhandled type under kRefuse.
      return protocol::DispatchUpdate(frame.GetUpdate(), *this) || Unhandled(type);
  }
}

bool Replica::Unhandled(int type) {
  // The server never sends these; a newer one might.
  const std::string what =
      "the server sent an update of type " + std::to_string(type) + ", which has no handler";
  if (unknown_ == UnknownUpdates::kRefuse) {
    connection_.Refuse(what);
    return false;
  }
  // insert reports true only for a type not seen before: three updates of the same unknown type
  // give one log line, and all three are skipped.
  if (skipped_types_.insert(type).second) LOG(client.core, 1) << what << "; skipping it";
  return true;
}

void Replica::OnBeginUpdate(const proto::BeginUpdate& begin) {
  // Kept even in limbo, as it touches neither store nor receiver.
  sequence_ = begin.sequence_number();
}

void Replica::OnSetServerTick(const proto::SetServerTick& tick) {
  if (IsInLimbo()) return WarnLimbo("SetServerTick");
  server_now_ = tick.now();
  if (listener_) listener_->OnServerTick(tick);
}

bool Replica::HoldsAnyOf(const dm::UpdateFrame& alloc) const {
  // No reference taken: this runs for every object of a first update.
  const auto held = [this](int32_t id) { return store_->FetchStaticObject(id) != nullptr; };
  // An Alloc frame carries its ids in its own list; otherwise they are read from the protobuf
  // message. Both branches stop at the first id already held.
  if (alloc.GetKind() == dm::UpdateFrame::Kind::Alloc) {
    for (const auto& [id, type] : alloc.GetAllocated()) {
      if (held(id)) return true;
    }
    return false;
  }
  const auto& objects = alloc.GetUpdate().GetExtension(proto::AllocObjects::extension).objects();
  for (const auto& entry : objects) {
    if (held(entry.object_id())) return true;
  }
  return false;
}

// Replaces the world but keeps the store and its tracers. The caller has already ruled out limbo,
// so receiver_ can be used unchecked.
void Replica::StartOver() {
  // The old world's buffered changes reach their listeners while it exists.
  if (render_tracer_) render_tracer_->Flush();
  if (listener_) listener_->OnStartOver();
  receiver_->Shutdown();
  // Their destructions too: held until the next flush, they would reach the
  // traces of the new world's objects, which take the same ids.
  if (render_tracer_) render_tracer_->Flush();
  receiver_ = std::make_shared<dm::Receiver>(*store_);
}

void Replica::ApplyAlloc(const dm::UpdateFrame& frame) {
  if (IsInLimbo()) return WarnLimbo("AllocObjects");
  perfmon::TimelineCounterGuard counter("alloc objects");
  // One known id is enough: with objects 1 to 500 held, an allocation naming 1 discards them all,
  // while one naming only 501 adds to the world.
  if (HoldsAnyOf(frame)) StartOver();
  receiver_->ProcessFrame(frame, *this, nullptr);
}

void Replica::ApplyUpdate(const dm::UpdateFrame& frame) {
  if (IsInLimbo()) return WarnLimbo("UpdateObject");
  perfmon::TimelineCounterGuard counter("update object");
  if (log::categories.client.core.level >= 1) {
    const auto start = std::chrono::steady_clock::now();
    receiver_->ProcessFrame(frame, *this, nullptr);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Rounded up, so 100.2 ms counts as 101 and is logged, while exactly 100 is not.
    const int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(elapsed).count();
    if (ms > kSlowUpdateMs) {
      LOG(client.core, 1) << "took " << ms << " ms to receive client update";
    }
  } else {
    receiver_->ProcessFrame(frame, *this, nullptr);
  }
  // Sent once per update or removal message, but not for allocations.
  if (listener_) listener_->OnObjectMessageApplied();
}

void Replica::ApplyRemove(const dm::UpdateFrame& frame) {
  if (IsInLimbo()) return WarnLimbo("RemoveObjects");
  perfmon::TimelineCounterGuard counter("remove objects");
  // Changes buffered so far reach their listeners while the objects exist.
  if (render_tracer_) render_tracer_->Flush();
  // The callback below uses listener_ unchecked, so without a listener the frame is applied with
  // no callback.
  if (!listener_) {
    receiver_->ProcessFrame(frame, *this, nullptr);
    return;
  }
  // OnRemoving comes while the objects can still be looked up; OnRemoved then gets them from the
  // receiver one at a time.
  listener_->OnRemoving(frame);
  receiver_->ProcessFrame(
      frame, *this, [this](std::shared_ptr<dm::Object> object) { listener_->OnRemoved(object); });
  listener_->OnObjectMessageApplied();
}

void Replica::OnUpdateObjectsInfo(const proto::UpdateObjectsInfo& info) {
  perfmon::TimelineCounterGuard counter("update obj info");
  // Passed on even in limbo, like the debug shapes below, since the receiver takes no part.
  if (listener_) listener_->OnUpdateObjectsInfo(info);
}

void Replica::OnUpdateDebugShapes(const proto::UpdateDebugShapes& shapes) {
  perfmon::TimelineCounterGuard counter("update debug shapes");
  if (listener_) listener_->OnUpdateDebugShapes(shapes);
}

void Replica::OnEndUpdate() {
  if (IsInLimbo()) return WarnLimbo("EndUpdate");
  perfmon::TimelineCounterGuard counter("end update");
  if (acknowledge_) {
    proto::Request finished;
    protocol::BuildFinishedUpdate(finished, sequence_);
    // A connection that ended under this read takes none.
    if (connection_.Queue(finished)) last_finished_ = sequence_;
  }
  if (listener_) listener_->OnEndUpdate();
  // Flushed between the two calls, so OnEndUpdate runs before this update's remaining buffered
  // changes are delivered and OnUpdateApplied after.
  if (render_tracer_) render_tracer_->Flush();
  if (listener_) listener_->OnUpdateApplied();
}

void Replica::OnPostCommandReply(const proto::PostCommandReply& reply) {
  if (listener_) listener_->OnPostCommandReply(reply);
}

}  // namespace veldrin::client
