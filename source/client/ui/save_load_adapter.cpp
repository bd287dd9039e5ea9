/*
 * Connects the save and load code to the running client by forwarding each request to the game
 * part that can carry it out. Saving uses the server call, the screenshot and the authoring store.
 * Loading tears the game down, sets it up again and restores its objects, and each of these stages
 * ends in ShareLoadState, so the server updates hold the loader's current progress deferred and
 * finish function whenever a load is running.
 */
#include "client/ui/save_load_adapter.h"

#include <stdexcept>
#include <utility>

#include <luabind/luabind.hpp>

#include "chromium/browser/i_browser.h"
#include "client/core/authoring_entities.h"
#include "client/core/game_services.h"
#include "client/core/game_stores.h"
#include "client/core/server_updates.h"
#include "client/renderer/frame_renderer.h"
#include "client/ui/ui_screens.h"
#include "core/log.h"
#include "dm/store.h"
#include "game_engine/game_engine.h"
#include "game_engine/renderer.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/request.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "resources/manifest.h"
#include "resources/resource_manager.h"

namespace veldrin::client {

ClientSaveLoad::ClientSaveLoad(SaveLoadParts parts, game_engine::GameEngine* engine,
                               UiScreens& screens, AuthoringEntities& authoring)
    : parts_(std::move(parts)), engine_(engine), screens_(screens), authoring_(authoring) {}

rpc::ReactorDeferredPtr ClientSaveLoad::CallServer(const std::string& route,
                                                   const json::Node& args) {
  rpc::ReactorDeferredPtr deferred;
  // This text is used when the reactor returns no deferred without throwing; an exception replaces
  // it with its own message. Either way the caller gets a rejected deferred, not null.
  std::string error = "no route answers " + route;
  try {
    deferred = parts_.coreReactor.Call(rpc::Function(nullptr, rpc::NextCallId(), route, args));
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  if (!deferred) {
    // The callers wait on it: a call that went nowhere fails at once.
    deferred = std::make_shared<rpc::ReactorDeferred>(route);
    deferred->RejectWithMsg(error);
  }
  return deferred;
}

void ClientSaveLoad::WriteScreenshot(const std::filesystem::path& file, int mode) {
  // Checked here as well as in SaveScreenshot because the engine is dereferenced before that call.
  // The redraw must come first: SaveScreenshot writes whatever frame was drawn last.
  if (!engine_) throw std::runtime_error("no renderer to take a screenshot with");
  // Every entity in the picture, even those still waiting for their turn.
  parts_.frameRenderer.RenderAgain(*engine_->GetRenderer(), mode);
  SaveScreenshot(file);
}

void ClientSaveLoad::SaveScreenshot(const std::filesystem::path& file) {
  if (!engine_) throw std::runtime_error("no renderer to take a screenshot with");
  if (!engine_->GetRenderer()->SaveScreenshot(file.string())) {
    throw std::runtime_error("the renderer could not write " + file.string());
  }
}

dm::Store& ClientSaveLoad::GetAuthoringStore() {
  dm::Store* store = parts_.stores.GetAuthoringStore();
  if (!store) throw std::logic_error("no authoring store outside a game");
  return *store;
}

void ClientSaveLoad::PrepareForLoad(const std::string& mainMod) {
  res::ResourceManager& resources = parts_.resources;
  std::string emptyPage = "about:";
  // The lambda fills a local by reference, and the result is used right after the call. Without a
  // "ui.empty" entry the page stays "about:". The lookup and the navigation both come before
  // Reset, so the address is read from the resources as they were.
  resources.LookupManifest(mainMod, [&emptyPage](const res::Manifest& manifest) {
    emptyPage = manifest.node.Get<std::string>("ui.empty", emptyPage);
  });
  if (chromium::IBrowser* browser = parts_.browser()) browser->Navigate(emptyPage);
  resources.Reset();
}

void ClientSaveLoad::SetCurrentUiScreen(UiScreen screen, bool reload) {
  screens_.SetCurrentUIScreen(screen, reload);
}

void ClientSaveLoad::RecreateStores() {
  parts_.recreateStores();
  ShareLoadState();
}

void ClientSaveLoad::InitializeGame(const std::string& mainMod) {
  parts_.initializeGame(mainMod);
  ShareLoadState();
}

// Needs an authoring store and a script host to exist. The game is restored from entity 1 first,
// then the authoring entities are attached and the scripts restored, so handlers of
// veldrin:game_loaded run after all three steps.
void ClientSaveLoad::RestoreClientState(ClientStateObjects& objects) {
  parts_.services.RestoreGame(objects.entities.at(1));
  authoring_.Attach(*parts_.stores.GetAuthoringStore(), objects.entities);
  parts_.services.RestoreScripts(objects.entities, objects.datastores, objects.containers);
  parts_.updates.GetLoadState().initialUpdate = true;
  LOG(client.core, 5) << "triggering veldrin:game_loaded";
  parts_.stores.GetScriptHost()->Trigger("veldrin:game_loaded", luabind::object());
  LOG(client.core, 5) << "finished triggering veldrin:game_loaded";
  ShareLoadState();
}

void ClientSaveLoad::OnServerLoadProgress(const json::Node& progress) {
  parts_.updates.OnServerLoadProgress(progress);
}

void ClientSaveLoad::ShareLoadState() {
  // Outside a load this changes nothing, so the set-up steps can also run for a game that is not
  // being loaded.
  if (!loader_ || !loader_->IsLoading()) return;
  LoadState& load = parts_.updates.GetLoadState();
  load.progressDeferred = loader_->GetLoadProgressDeferred();
  load.blocksInput = true;
  // Captures the loader pointer, not this adapter, so the loader must outlive the load state that
  // keeps the function.
  load.finish = [loader = loader_] { return loader->CompleteLoad(); };
}

}  // namespace veldrin::client
