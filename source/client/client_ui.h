#pragma once

#include <functional>
#include <memory>

namespace veldrin::game_engine {
class GameEngine;
}

namespace veldrin::client {

class AuthoringEntities;
class BugReporter;
class Client;
class ClientProfileLog;
class ClientSaveLoad;
class ClientScreens;
class ClientUiCalls;
class DebugSaves;
class GameLoader;
class ImageFiles;
class PerfDisplays;
class ProfileLog;
class SaveGames;
class Selection;
class UiScreens;

// The parts of the client the user interface calls, joined to the client
// and registered on its core reactor once. Made by Client::Initialize,
// after the reactors and the main mod's pages; belongs to the client.
class ClientUi {
 public:
  // `engine` is null for a headless client; an empty `exitProcess` ends
  // the process at once on "veldrin:exit".
  ClientUi(Client& client, game_engine::GameEngine* engine, std::function<void()> exitProcess);
  ~ClientUi();
  ClientUi(const ClientUi&) = delete;
  ClientUi& operator=(const ClientUi&) = delete;

  // The teardown's first step: the selection and the authoring entities
  // let go of the game's stores.
  void ReleaseGame();

  UiScreens& GetScreens() { return *screens_; }
  ProfileLog& GetProfileLog() { return *profile_log_; }
  Selection& GetSelection() { return *selection_; }
  AuthoringEntities& GetAuthoringEntities() { return *authoring_; }
  SaveGames& GetSaveGames() { return *saves_; }
  GameLoader& GetLoader() { return *loader_; }
  DebugSaves& GetDebugSaves() { return *debug_saves_; }
  ClientUiCalls& GetCalls() { return *calls_; }
  // The screenshots and the images of client scripts; without a renderer
  // a screenshot fails (logged, empty path).
  ImageFiles& GetImageFiles() { return *images_; }
  PerfDisplays& GetPerfDisplays() { return *perf_displays_; }

 private:
  Client& client_;
  std::unique_ptr<PerfDisplays> perf_displays_;
  std::unique_ptr<ClientScreens> screen_services_;
  std::unique_ptr<ClientProfileLog> profile_services_;
  std::unique_ptr<ClientUiCalls> calls_;
  std::unique_ptr<UiScreens> screens_;
  std::unique_ptr<ProfileLog> profile_log_;
  std::unique_ptr<Selection> selection_;
  std::unique_ptr<AuthoringEntities> authoring_;
  std::unique_ptr<ClientSaveLoad> save_load_;
  std::unique_ptr<ImageFiles> images_;
  std::unique_ptr<SaveGames> saves_;
  std::unique_ptr<GameLoader> loader_;
  std::unique_ptr<DebugSaves> debug_saves_;
  std::unique_ptr<BugReporter> bugs_;
};

}  // namespace veldrin::client
