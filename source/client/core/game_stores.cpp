#include "client/core/game_stores.h"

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
namespace {

// Lua's SYNC_TRACE (4) and ASYNC_TRACE (5) both wait for the flush here.
constexpr int kBufferedCategories[] = {2, 4, 5, 3};
constexpr int kObjectModelCategory = 0;

void AddTracers(dm::Store& store, const std::shared_ptr<dm::TracerBuffered>& buffered,
                const std::shared_ptr<dm::TracerSync>& sync) {
  for (int category : kBufferedCategories) store.AddTracer(buffered, category);
  store.AddTracer(sync, kObjectModelCategory);
}

}  // namespace

GameStores::GameStores() = default;

GameStores::~GameStores() {
  DestroyTracers();
  DestroyStores();
}

void GameStores::CreateStores() {
  // The new host replaces the old one before that one goes.
  std::unique_ptr<lua::ScriptHost> previous = std::move(script_host_);
  script_host_ = std::make_unique<lua::ScriptHost>("client");
  previous.reset();
  script_host_->EnableGC(false);
  store_ = std::make_unique<dm::Store>(2, "game");
  authoring_store_ = std::make_unique<dm::Store>(3, "tmp");
  om::RegisterObjectTypes(*store_);
  om::RegisterObjectTypes(*authoring_store_);
  // The maps the server's scripts allocate.
  dm::RegisterLuaMapAllocators(*store_);
  dm::RegisterLuaMapAllocators(*authoring_store_);
  store_->SetInterpreter(script_host_->GetCallbackThread());
  authoring_store_->SetInterpreter(script_host_->GetCallbackThread());
  alloc_trace_ = store_->TraceStore();
  alloc_trace_->OnAlloced([this](const std::shared_ptr<dm::Object>& object) {
    if (object->GetObjectType() != om::DataStore::GetObjectTypeStatic()) return;
    // Held, not weak: the store lists its objects weakly, and the data
    // store must live until its controller is restored.
    pending_datastores_.emplace_back(object->GetObjectId(),
                                     std::static_pointer_cast<om::DataStore>(object));
  });
}

void GameStores::CreateTracers() {
  receiver_ = std::make_shared<dm::Receiver>(*store_);
  render_tracer_ = std::make_shared<dm::TracerBuffered>("client render", *store_);
  authoring_render_tracer_ =
      std::make_shared<dm::TracerBuffered>("client tmp render", *authoring_store_);
  object_model_tracer_ = std::make_shared<dm::TracerSync>("client om");
  AddTracers(*store_, render_tracer_, object_model_tracer_);
  authoring_object_model_tracer_ = std::make_shared<dm::TracerSync>("client om");
  AddTracers(*authoring_store_, authoring_render_tracer_, authoring_object_model_tracer_);
}

void GameStores::DestroyTracers() {
  render_tracer_.reset();
  authoring_render_tracer_.reset();
  object_model_tracer_.reset();
  authoring_object_model_tracer_.reset();
  alloc_trace_.reset();
  pending_datastores_.clear();
  if (receiver_) receiver_->Shutdown();
}

void GameStores::DestroyStores() {
  script_host_.reset();
  authoring_store_.reset();
  receiver_.reset();
  store_.reset();
}

}  // namespace veldrin::client
