/*
 * Carries what the replica applies over to the rest of the client: clock, renderer, Lua
 * destructors, octree, load progress and command replies. While a load's first update arrives,
 * each object message advances the progress, and the update's end settles the load, then installs
 * pending traces and binds the root entity if none is bound. Removals and a new world take the
 * same path out: render entity first, then the Lua destructors. The renderer, clock, octree and
 * routers are optional, so each is tested before use.
 */
#include "client/core/server_updates.h"

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "client/core/client_slots.h"
#include "client/core/clock.h"
#include "client/core/game_services.h"
#include "client/core/game_stores.h"
#include "client/core/render_entity_host.h"
#include "core/assert.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "dm/store.h"
#include "dm/update_frame.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/protobuf_router.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/trace_object_router.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "physics/oct_tree.h"

namespace veldrin::client {
namespace {

namespace proto = tesseract::protocol;

json::Node ProgressNode(double progress) {
  json::Node node;
  node.Set("progress", progress);
  return node;
}

}  // namespace

ServerUpdates::ServerUpdates(GameStores& stores, GameServices& services, ClientSlots& slots)
    : stores_(stores), replica_(stores.GetReplica()), services_(services), slots_(slots) {
  replica_.SetListener(this);
}

// The replica holds a plain pointer to its listener, so it must be cleared before this object
// goes.
ServerUpdates::~ServerUpdates() { replica_.SetListener(nullptr); }

void ServerUpdates::OnServerTick(const proto::SetServerTick& tick) {
  // The clock moves before the slots fire, so a tick handler that reads it sees this tick's time.
  if (Clock* clock = services_.GetClock()) {
    clock->Update(tick.now(), tick.interval(), tick.next_msg_time());
  }
  perfmon::TimelineCounterGuard counter("signal server tick");
  slots_.FireServerTick(static_cast<int>(tick.now()));
}

void ServerUpdates::OnObjectMessageApplied() {
  if (load_.initialUpdate) CountLoadedObject();
}

// Runs before the removal because the ids must still resolve to objects in the store. The ids come
// from the frame itself when it was read as a removal, otherwise from the parsed message's
// extension.
void ServerUpdates::OnRemoving(const dm::UpdateFrame& frame) {
  if (!render_host_) return;
  std::vector<uint32_t> ids;
  if (frame.GetKind() == dm::UpdateFrame::Kind::Remove) {
    ids = frame.GetRemoved();
  } else {
    const auto& objects = frame.GetUpdate().GetExtension(proto::RemoveObjects::extension).objects();
    ids.assign(objects.begin(), objects.end());
  }
  // Components and data stores go in the same message; only entities have
  // a render entity.
  for (uint32_t id : ids) {
    const std::shared_ptr<dm::Object> object = stores_.GetStore()->FetchObject(id);
    if (object && object->GetObjectType() == om::Entity::GetObjectTypeStatic()) {
      render_host_->DestroyRenderEntity(static_cast<om::Entity&>(*object));
    }
  }
}

// The caller's shared pointer keeps the object alive through its Lua destructors, although the
// replica has let go of it. Other object types need nothing here.
void ServerUpdates::OnRemoved(const std::shared_ptr<dm::Object>& object) {
  lua_State* L = stores_.GetScriptHost()->GetCallbackThread();
  const dm::ObjectType type = object->GetObjectType();
  if (type == om::Entity::GetObjectTypeStatic()) {
    std::static_pointer_cast<om::Entity>(object)->CallLuaDestructors(L);
  } else if (type == om::DataStore::GetObjectTypeStatic()) {
    std::static_pointer_cast<om::DataStore>(object)->CallLuaDestructor(L);
  }
}

void ServerUpdates::OnStartOver() {
  // The old world leaves as if the server had removed it; the next update
  // binds the new root.
  dm::Store& store = *stores_.GetStore();
  for (dm::ObjectId id : store.GetModifiedObjects(0)) {
    const std::shared_ptr<dm::Object> object = store.FetchObject(id);
    if (!object) continue;
    if (render_host_ && object->GetObjectType() == om::Entity::GetObjectTypeStatic()) {
      render_host_->DestroyRenderEntity(static_cast<const om::Entity&>(*object));
    }
    OnRemoved(object);
  }
  // An empty weak pointer counts as expired, which is what makes the next OnEndUpdate call
  // BindRootEntity.
  root_entity_.reset();
  // The new world's root has the old one's id, and its entities may too.
  if (phys::OctTree* octtree = services_.GetOctTree()) octtree->ReleaseRootEntity();
  stores_.TakePendingDatastores();
}

void ServerUpdates::OnUpdateDebugShapes(const proto::UpdateDebugShapes& shapes) {
  if (render_host_) render_host_->UpdateDebugShapes(shapes);
}

void ServerUpdates::OnUpdateObjectsInfo(const proto::UpdateObjectsInfo& info) {
  // The counts matter only for a load's progress; outside the initial update they are ignored.
  if (!load_.initialUpdate) return;
  LOG(client.core, 3) << "in UpdateObjectsInfo. expecting " << info.update_count()
                      << " updates and " << info.remove_count() << " deletes";
  progress_.Expect(static_cast<int>(info.update_count()), static_cast<int>(info.remove_count()));
}

void ServerUpdates::CountLoadedObject() {
  // The check keeps the text it has always reported under the flag's old name.
  if (!load_.initialUpdate) core::FailAssertion("_initialUpdate", __FILE__, __LINE__);
  const std::optional<float> progress = progress_.Count();
  // Count gives no value when there is nothing to report for this object. The object is counted
  // even if nobody waits for the progress.
  if (!progress || !load_.progressDeferred) return;
  LOG(client.core, 0) << "reporting client load progress " << *progress << "%...";
  load_.progressDeferred->Notify(ProgressNode(*progress));
}

void ServerUpdates::OnServerLoadProgress(const json::Node& progress) {
  const double percent = progress.Get<double>("progress", 0.0);
  LOG(client.core, 1) << "server reported load progress of " << percent << "%";
  // The server's own loading fills the first half of the bar: a reported 80 is passed on as 40. A
  // message without the field counts as 0.
  if (load_.progressDeferred) load_.progressDeferred->Notify(ProgressNode(percent * 0.5));
}

void ServerUpdates::OnEndUpdate() {
  // Must be read before the flag is cleared below. FinishLoad runs only with a deferred to settle;
  // the result waits in loaded_ for OnUpdateApplied, once the buffered changes have reached their
  // listeners.
  loaded_ = load_.initialUpdate && load_.progressDeferred && FinishLoad();
  load_.initialUpdate = false;
  if (restore_datastores_) {
    restore_datastores_();
  } else {
    stores_.TakePendingDatastores();
  }
  if (rpc::TraceObjectRouter* router = services_.GetTraceRouter()) router->InstallPendingTraces();
  // True before the first bind, after OnStartOver and when the bound root has been destroyed. A
  // root that could not be bound is thus tried again at the end of each update.
  if (root_entity_.expired()) BindRootEntity();
}

void ServerUpdates::OnUpdateApplied() {
  // The exchange clears the flag, so the line is logged once a load and not for the updates after
  // it.
  if (std::exchange(loaded_, false)) LOG(client.core, 0) << "Changed UI Screen after load";
}

// Ends the load and returns whether it succeeded. Needs a deferred in load_; it is moved out
// first, so progress arriving from now on no longer reaches it.
bool ServerUpdates::FinishLoad() {
  const std::shared_ptr<rpc::ReactorDeferred> deferred = std::move(load_.progressDeferred);
  load_.progressDeferred.reset();
  // A finish callback decides the result in place of the screen change below. The load's state is
  // cleared before the call, so whatever the callback sets up there is not wiped afterwards.
  if (load_.finish) {
    const std::function<bool()> finish = std::move(load_.finish);
    load_.finish = nullptr;
    load_.blocksInput = false;
    load_.errorText.clear();
    return finish();
  }
  // An error text recorded during the load marks it as failed: the title screen comes back and the
  // text becomes the rejection. It is cleared only after that use, so that the next load starts
  // without it.
  const bool loaded = load_.errorText.empty();
  if (!loaded) {
    if (show_screen_) show_screen_(kTitleScreen, true);
    deferred->RejectWithMsg(load_.errorText);
  } else {
    LOG(client.core, 0) << "SetCurrentUIScreen to restart";
    if (show_screen_) show_screen_(load_.screenAfterLoad, load_.screenAfterLoad == kTitleScreen);
    deferred->Resolve(ProgressNode(100));
  }
  load_.blocksInput = false;
  load_.errorText.clear();
  return loaded;
}

void ServerUpdates::BindRootEntity() {
  // The root entity has id 1 in every world. Without it, nothing is bound and the next update's
  // end looks again.
  const std::shared_ptr<om::Entity> root = stores_.GetStore()->FetchObject<om::Entity>(1);
  if (!root) return;
  // Allocated but never loaded: the server sends both in one update, so
  // this one misbehaves. Left unbound until a state arrives.
  if (!root->GetComponents().IsValid()) {
    // Warned once, not at each update's end; a successful bind rearms the warning.
    if (!root_refused_) {
      LOG(client.core, 1) << "the server's root entity has no state; not binding it";
    }
    root_refused_ = true;
    return;
  }
  root_refused_ = false;
  // Held weakly, so this binding does not keep the root alive after the replica has let go of it.
  root_entity_ = root;
  if (render_host_) {
    render_host_->CreateRootRenderEntity(root);
    render_host_->CreateRenderEntities(std::nullopt);
  }
  if (phys::OctTree* octtree = services_.GetOctTree()) octtree->SetRootEntity(root);
}

void ServerUpdates::OnPostCommandReply(const proto::PostCommandReply& reply) {
  if (!protobuf_router_) return;
  // A throwing reply handler is logged and ends here; otherwise the exception would unwind through
  // the connection's reading of frames.
  try {
    protobuf_router_->OnReply(reply);
  } catch (const std::exception& e) {
    LOG(client.core, 1) << "got exception handling server reply: " << e.what();
  }
}

}  // namespace veldrin::client
