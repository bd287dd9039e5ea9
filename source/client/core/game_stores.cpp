#include "client/core/game_stores.h"

#include "client/core/replica.h"
#include "dm/receiver.h"
#include "dm/store.h"
#include "dm/store_trace.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/data_store.h"
#include "om/components/register_object_types.h"

namespace veldrin::client {
GameStores::GameStores(Replica& replica) : replica_(replica) {}

GameStores::~GameStores() {
  DestroyTracers();
  DestroyStores();
}

void GameStores::CreateStores() {
  ReleaseLuaReferences();
  // The new host replaces the old one before that one goes.
  std::unique_ptr<lua::ScriptHost> previous = std::move(script_host_);
  script_host_ = std::make_unique<lua::ScriptHost>("client");
  previous.reset();
  script_host_->EnableGC(false);
  replica_.CreateStore(script_host_->GetCallbackThread());
  authoring_store_ = std::make_unique<dm::Store>(3, "tmp");
  om::RegisterObjectTypes(*authoring_store_);
  // The maps the server's scripts allocate.
  dm::RegisterLuaMapAllocators(*authoring_store_);
  authoring_store_->SetInterpreter(script_host_->GetCallbackThread());
  alloc_trace_ = GetStore()->TraceStore();
  alloc_trace_->OnAlloced([this](const std::shared_ptr<dm::Object>& object) {
    if (object->GetObjectType() != om::DataStore::GetObjectTypeStatic()) return;
    // Held, not weak: the store lists its objects weakly, and the data
    // store must live until its controller is restored.
    pending_datastores_.emplace_back(object->GetObjectId(),
                                     std::static_pointer_cast<om::DataStore>(object));
  });
}

void GameStores::CreateTracers() {
  replica_.CreateTracers();
  authoring_render_tracer_ =
      std::make_shared<dm::TracerBuffered>("client tmp render", *authoring_store_);
  authoring_object_model_tracer_ = std::make_shared<dm::TracerSync>("client om");
  AddClientTracers(*authoring_store_, authoring_render_tracer_, authoring_object_model_tracer_);
}

void GameStores::DestroyTracers() {
  authoring_render_tracer_.reset();
  authoring_object_model_tracer_.reset();
  alloc_trace_.reset();
  pending_datastores_.clear();
  replica_.DestroyTracers();
}

void GameStores::DestroyStores() {
  ReleaseLuaReferences();
  script_host_.reset();
  authoring_store_.reset();
  replica_.DestroyStore();
}

// What C++ still holds of the stores (a data store kept by a caller) must
// not free references into the closed state later.
void GameStores::ReleaseLuaReferences() {
  if (dm::Store* store = GetStore()) om::DataStore::ReleaseLuaReferencesOf(*store);
  if (authoring_store_) om::DataStore::ReleaseLuaReferencesOf(*authoring_store_);
}

bool GameStores::IsInLimbo() const { return replica_.IsInLimbo(); }
dm::Store* GameStores::GetStore() const { return replica_.GetStore(); }
dm::Receiver* GameStores::GetReceiver() const { return replica_.GetReceiver(); }
dm::TracerBuffered* GameStores::GetRenderTracer() const { return replica_.GetRenderTracer(); }

}  // namespace veldrin::client
