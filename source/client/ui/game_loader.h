#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "client/core/ui_screen.h"
#include "lib/json/node.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"

namespace veldrin::core {
class Config;
}
namespace veldrin::dm {
class Object;
class Store;
}  // namespace veldrin::dm
namespace veldrin::om {
class DataStore;
class Entity;
}  // namespace veldrin::om

namespace veldrin::client {

// The objects of a loaded client state, sorted by kind.
struct ClientStateObjects {
  absl::flat_hash_map<int32_t, std::shared_ptr<om::Entity>> entities;  // by object id
  std::vector<std::shared_ptr<om::DataStore>> datastores;
  std::vector<std::shared_ptr<dm::Object>> containers;  // point maps
};

// What loading needs of the rest of the client, in the order a load asks.
class GameLoadServices {
 public:
  virtual rpc::ReactorDeferredPtr CallServer(const std::string& route, const json::Node& args) = 0;
  // Shows the main mod's empty page and reloads the mods.
  virtual void PrepareForLoad(const std::string& mainMod) = 0;
  virtual void SetCurrentUiScreen(UiScreen screen, bool reload) = 0;
  // Tears the client's game state down and makes new, empty stores; the
  // server's updates are ignored until tracers exist again.
  virtual void RecreateStores() = 0;
  virtual void InitializeGame(const std::string& mainMod) = 0;
  // The new authoring store the client state is read into.
  virtual dm::Store& GetAuthoringStore() = 0;
  // Brings the loaded client state to life (root entity and mod list, error
  // browser, tracers, client module, datastore controllers, the initial
  // update, "veldrin:game_loaded"); throws when it cannot.
  virtual void RestoreClientState(ClientStateObjects& objects) = 0;
  // A progress object of the server's restart.
  virtual void OnServerLoadProgress(const json::Node& progress) = 0;

 protected:
  ~GameLoadServices() = default;
};

// Loading a save, restarting and returning to the title screen: the
// server restarts first, then the client throws its state away and
// rebuilds it; the first complete update ends the load. Client thread only.
class GameLoader {
 public:
  // The main mod and the save folder are the configuration's, asked at
  // each load.
  GameLoader(GameLoadServices& services, const core::Config& config);
  ~GameLoader();
  GameLoader(const GameLoader&) = delete;
  GameLoader& operator=(const GameLoader&) = delete;

  // Starts a load now; an empty id restarts without a save.
  rpc::ReactorDeferredPtr LoadGame(const std::string& saveId, bool returnToMainMenu);
  // For the next frame; a second request before then replaces the first.
  void RequestLoad(const std::string& saveId, bool returnToMainMenu);
  // "veldrin:client:load_game": recorded for the next frame (the caller may
  // be Lua of the script host the load replaces); the load's deferred.
  rpc::ReactorDeferredPtr CallLoadGame(const rpc::Function& fn);
  // The frame's first step: the server's return to the title after a
  // failed client state, and the requested load, if any.
  void RunPendingLoad();
  // At the first complete update after the client state is in place: shows
  // the screen and settles the load. True when the load ended well.
  bool CompleteLoad();

  bool IsLoading() const { return loadProgressDeferred_ != nullptr; }
  bool IsLoadPending() const { return loadPending_; }
  bool IsBlockingInput() const { return loadingBlocksInput_; }
  const rpc::ReactorDeferredPtr& GetLoadProgressDeferred() const { return loadProgressDeferred_; }
  const std::string& GetLoadErrorText() const { return loadErrorText_; }

 private:
  rpc::ReactorDeferredPtr StartLoad(const std::string& saveId, bool returnToMainMenu,
                                    rpc::ReactorDeferredPtr deferred);
  void OnServerLoaded(const std::string& saveId, const std::string& mainMod);
  void OnServerLoadFailed(const json::Node& failure);
  // After the server loaded a save whose client state failed (at the next
  // frame's first step): the server restarts on the title's game, then the
  // load fails with `error`.
  void ReturnServerToTitle(const std::string& error);
  // Clears the restart deferred when `restart` settles, if it still is it.
  void ListenUntilSettled(const rpc::ReactorDeferredPtr& restart);
  // False with `error` when the client state cannot be used.
  bool LoadClientState(const std::filesystem::path& folder, std::string& error);
  void FailLoad(const std::string& error);

  GameLoadServices& services_;
  const core::Config& config_;
  std::shared_ptr<GameLoader*> self_;
  rpc::ReactorDeferredPtr loadProgressDeferred_;
  rpc::ReactorDeferredPtr serverRestartDeferred_;
  bool loadingBlocksInput_ = false;
  std::string loadErrorText_;
  UiScreen uiScreenAfterLoad_ = kTitleScreen;
  std::string pendingLoadSaveId_;
  bool loadPending_ = false;
  bool pendingLoadToTitle_ = true;
  // The deferred a load asked through the reactor answers with.
  rpc::ReactorDeferredPtr pendingLoadDeferred_;
  // A client state that failed after the server loaded the save: the
  // server is asked back to the title at the next frame, and the load stays
  // open until that answer fails it.
  bool returnToTitlePending_ = false;
  bool returningToTitle_ = false;
  std::string returnToTitleError_;
};

}  // namespace veldrin::client
