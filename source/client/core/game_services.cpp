/*
 * Builds, fills and tears down what one client game needs on top of its stores. Create comes
 * first, since it makes the clock and hooks the routers into the reactor; then either
 * InitializeGame starts a fresh game, or RestoreGame followed by RestoreScripts brings back a
 * loaded one. Both paths make the error browser before any client Lua is required.
 * ReleaseLocalRoot and Destroy undo this and leave the members empty for the next game.
 */
#include "client/core/game_services.h"

#include <exception>
#include <stdexcept>

#include <luabind/luabind.hpp>

#include "client/core/clock.h"
#include "client/core/game_stores.h"
#include "core/assert.h"
#include "core/log.h"
#include "dm/store.h"
#include "lib/lua/om/datastore_restore.h"
#include "lib/lua/om/startup_modules.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/lua/lua_module_router.h"
#include "lib/rpc/lua/lua_object_router.h"
#include "lib/rpc/trace_object_router.h"
#include "om/components/data_store.h"
#include "om/components/mod_list.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "om/script_error_record.h"
#include "physics/oct_tree.h"

namespace veldrin::client {
namespace {

// The entities' trace category and the navigation grid's.
constexpr int kOctTreeTraceCategory = 2;
constexpr int kNavGridTraceCategory = 6;

// The texts of the ordering checks, as the engine has always reported them.
void Check(bool holds, const char* text) {
  // The file and line passed on are those of this helper, the same for every caller, so the text
  // alone tells which check failed.
  if (!holds) core::FailAssertion(text, __FILE__, __LINE__);
}

}  // namespace

GameServices::GameServices(GameStores& stores) : stores_(stores) {}

// Repeats both teardown steps in case the owner has not run them. After an explicit teardown the
// members are already null and are skipped, but stores_ is still used, so it must be alive here.
GameServices::~GameServices() {
  ReleaseLocalRoot();
  Destroy();
}

// GameStores::CreateStores must have run: the host and both stores are dereferenced here without a
// check.
void GameServices::Create(const std::shared_ptr<rpc::CoreReactor>& reactor) {
  reactor_ = reactor;
  lua::ScriptHost* host = stores_.GetScriptHost();
  dm::Store& store = *stores_.GetStore();
  dm::Store& authoring = *stores_.GetAuthoringStore();
  octtree_ = std::make_unique<phys::OctTree>(kOctTreeTraceCategory, kNavGridTraceCategory);
  trace_router_ = std::make_shared<rpc::TraceObjectRouter>(store);
  authoring_trace_router_ = std::make_shared<rpc::TraceObjectRouter>(authoring);
  lua_module_router_ = std::make_shared<rpc::LuaModuleRouter>(host, "client");
  lua_object_router_ = std::make_shared<rpc::LuaObjectRouter>(
      host, &authoring, [](const om::DataStore& dataStore) { return dataStore.GetController(); });
  reactor_->AddRouter(trace_router_);
  reactor_->AddRouter(authoring_trace_router_);
  reactor_->AddRouter(lua_module_router_);
  reactor_->AddRouter(lua_object_router_);
  clock_ = std::make_unique<Clock>();
  store.SetInterpreter(host->GetCallbackThread());
  authoring.SetInterpreter(host->GetCallbackThread());
}

void GameServices::InitializeGame(const std::string& mainMod) {
  Check(!local_root_entity_, "!_localRootEntity");
  Check(!error_browser_, "!_errorBrowser");
  lua::ScriptHost* host = stores_.GetScriptHost();
  Check(host != nullptr, "_scriptHost");
  local_root_entity_ = stores_.GetAuthoringStore()->AllocObject<om::Entity>();
  // The root has to be object 1, so it is allocated ahead of the error browser. Another allocation
  // in this store before it could take that id and fail the check.
  Check(local_root_entity_->GetObjectId() == 1, "_localRootEntity->GetObjectId() == 1");
  mod_list_ = local_root_entity_->AddComponent<om::ModList>();
  // Sets the host's error callback as well, so errors reported while the client module loads or
  // the mods' game is created already have a browser to go to.
  CreateErrorBrowser();
  stores_.CreateTracers();
  client_module_ = host->Require("veldrin.client");
  try {
    lua::om::CreateGame(
        *host, mod_list_, [this] { return CreateDatastore(); }, mainMod);
  } catch (const std::exception& e) {
    // A failing mod is reported through the host and does not end the start: the root, browser and
    // client module stay in place. Only CreateGame is covered; an exception from Require above
    // leaves this method.
    host->ReportCStackException(host->GetInterpreter(), e);
  }
}

void GameServices::RestoreGame(std::shared_ptr<om::Entity> root) {
  Check(!local_root_entity_, "!_localRootEntity");
  Check(!error_browser_, "!_errorBrowser");
  lua::ScriptHost* host = stores_.GetScriptHost();
  Check(host != nullptr, "_scriptHost");
  LOG(client.core, 1) << "recreating data objects...";
  // Looked up before any member is assigned, so the throw below leaves no half-restored root
  // behind to trip the checks of a later attempt.
  std::shared_ptr<om::ModList> modList = root->GetComponent<om::ModList>();
  if (!modList) throw std::runtime_error("the client state's root entity has no mod list");
  local_root_entity_ = std::move(root);
  mod_list_ = std::move(modList);
  // A step of every load, not an error: below the shipped levels.
  LOG(client.core, 5) << "creating error browser...";
  CreateErrorBrowser();
  LOG(client.core, 1) << "initializing data object traces...";
  stores_.CreateTracers();
  LOG(client.core, 1) << "requiring veldrin.client...";
  client_module_ = host->Require("veldrin.client");
}

void GameServices::RestoreScripts(const LoadedEntities& entities,
                                  const std::vector<std::shared_ptr<om::DataStore>>& dataStores,
                                  const std::vector<std::shared_ptr<dm::Object>>& containers) {
  lua::ScriptHost* host = stores_.GetScriptHost();
  Check(host != nullptr, "_scriptHost");
  // mod_list_ is set by RestoreGame, which therefore has to come first.
  Check(mod_list_ != nullptr, "_modList");
  LOG(client.core, 1) << "loading script host...";
  lua::om::RestoreDatastoreControllers(
      *host, mod_list_, [this] { return CreateDatastore(); }, entities, dataStores, containers);
}

void GameServices::CreateErrorBrowser() {
  lua::ScriptHost* host = stores_.GetScriptHost();
  Check(host != nullptr, "_scriptHost");
  error_browser_ = stores_.GetAuthoringStore()->AllocObject<om::ErrorBrowser>();
  // The callback holds a bare this, so Destroy must clear it before the browser or these services
  // go.
  host->SetNotifyErrorCb([this](const lua::ErrorRecord& error) {
    Check(error_browser_ != nullptr, "_errorBrowser");
    error_browser_->AddEntry(om::MakeErrorBrowserRecord(error).GetNode());
  });
  // The 3-D engine's reports, shader failures among them.
  if (error_source_) {
    // The source is consulted only here; one set later takes effect with the next browser. Unlike
    // the host's callback, this sink drops reports quietly when there is no browser.
    error_source_([this](const om::ErrorBrowser::Record& record) {
      if (error_browser_) error_browser_->AddEntry(record.GetNode());
    });
  }
}

int32_t GameServices::GetGameTime() const {
  if (!clock_) return 0;
  uint32_t time = 0;
  float alpha = 0;
  // Though this method is const, the call moves the clock's last returned time, so later GetTime
  // calls cannot give less than the value returned here.
  clock_->GetTime(time, alpha);
  return static_cast<int32_t>(time);
}

std::shared_ptr<om::DataStore> GameServices::CreateDatastore() const {
  return stores_.GetAuthoringStore()->AllocObject<om::DataStore>();
}

void GameServices::AddError(const json::Node& report) {
  Check(error_browser_ != nullptr, "_errorBrowser");
  error_browser_->AddEntry(report);
}

void GameServices::ReleaseLocalRoot() {
  mod_list_.reset();
  local_root_entity_.reset();
}

void GameServices::Destroy() {
  clock_.reset();
  // Both error feeds are cut before error_browser_ is released below, as their callbacks write
  // into it.
  if (error_source_) error_source_(nullptr);
  if (lua::ScriptHost* host = stores_.GetScriptHost()) host->SetNotifyErrorCb(nullptr);
  if (reactor_) {
    for (const std::shared_ptr<rpc::IRouter>& router :
         {std::shared_ptr<rpc::IRouter>(lua_module_router_),
          std::shared_ptr<rpc::IRouter>(lua_object_router_),
          std::shared_ptr<rpc::IRouter>(trace_router_),
          std::shared_ptr<rpc::IRouter>(authoring_trace_router_)}) {
      // Routers that were never created, or went in an earlier Destroy, are null and skipped,
      // which lets Destroy run more than once.
      if (router) reactor_->RemoveRouter(router);
    }
  }
  lua_module_router_.reset();
  lua_object_router_.reset();
  trace_router_.reset();
  authoring_trace_router_.reset();
  error_browser_.reset();
  octtree_.reset();
}

}  // namespace veldrin::client
