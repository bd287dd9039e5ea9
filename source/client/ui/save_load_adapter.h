#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "client/ui/game_loader.h"
#include "client/ui/save_games.h"

namespace veldrin::chromium {
class IBrowser;
}
namespace veldrin::game_engine {
class GameEngine;
}
namespace veldrin::res {
class ResourceManager;
}
namespace veldrin::rpc {
class CoreReactor;
}

namespace veldrin::client {

class AuthoringEntities;
class FrameRenderer;
class GameServices;
class GameStores;
class ServerUpdates;
class UiScreens;

// What saving and loading reach of the running client: its game's parts,
// the server's calls, the last frame, the browser of the moment, and its
// game's teardown and set-up, which only the client itself can run.
struct SaveLoadParts {
  GameStores& stores;
  GameServices& services;
  ServerUpdates& updates;
  FrameRenderer& frameRenderer;
  rpc::CoreReactor& coreReactor;
  res::ResourceManager& resources;
  std::function<chromium::IBrowser*()> browser;
  // The teardown and the stores again, in limbo; then a new game of a mod.
  std::function<void()> recreateStores;
  std::function<void(const std::string& mainMod)> initializeGame;
};

// Saving and loading on the running client: server calls through its core
// reactor, the teardown and set-up of its game, and the load's state
// shared with the server updates, so the first complete update after a
// load settles it through the loader.
class ClientSaveLoad final : public SaveGameServices, public GameLoadServices {
 public:
  // `engine` is null for a headless client (no screenshots then).
  ClientSaveLoad(SaveLoadParts parts, game_engine::GameEngine* engine, UiScreens& screens,
                 AuthoringEntities& authoring);

  // The loader these services serve; set once, before the first load.
  void SetLoader(GameLoader& loader) { loader_ = &loader; }

  rpc::ReactorDeferredPtr CallServer(const std::string& route, const json::Node& args) override;
  // The last frame drawn again in `mode`, every waiting render entity
  // finished first. Throws without a renderer.
  void WriteScreenshot(const std::filesystem::path& file, int mode) override;
  // The renderer's last frame as it is, without drawing a new one. Throws
  // without a renderer or when it writes nothing.
  void SaveScreenshot(const std::filesystem::path& file);
  dm::Store& GetAuthoringStore() override;
  void PrepareForLoad(const std::string& mainMod) override;
  void SetCurrentUiScreen(UiScreen screen, bool reload) override;
  void RecreateStores() override;
  void InitializeGame(const std::string& mainMod) override;
  void RestoreClientState(ClientStateObjects& objects) override;
  void OnServerLoadProgress(const json::Node& progress) override;

 private:
  // Hands the loader's running load to the server updates.
  void ShareLoadState();

  SaveLoadParts parts_;
  game_engine::GameEngine* engine_;
  UiScreens& screens_;
  AuthoringEntities& authoring_;
  GameLoader* loader_ = nullptr;
};

}  // namespace veldrin::client
