#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/ui/save_load_adapter.h"

namespace veldrin::audio {
class AudioManager;
}
namespace veldrin::core {
class Config;
class System;
}  // namespace veldrin::core
namespace veldrin::game_engine {
class GameEngine;
}
namespace veldrin::rpc {
class HttpReactor;
}

namespace veldrin::client {

class AuthoringEntities;
class BrowserRoutes;
class BugReporter;
class ClientProfileLog;
class ClientScreens;
class ClientSlots;
class ClientUiCalls;
class DebugKeys;
class DebugSaves;
class GameLoader;
class GameStores;
class ImageFiles;
class PerfDisplays;
class ProfileLog;
class RenderHost;
class SaveGames;
class Selection;
class ServerUpdates;
class UiScreens;

// The parts of the running client that the user interface's calls reach:
// those of saving and loading, and the rest.
struct ClientUiParts {
  SaveLoadParts game;
  core::Config& config;
  audio::AudioManager& audio;
  const core::System& system;
  ClientSlots& slots;
  RenderHost& renderHost;
  rpc::HttpReactor& httpReactor;
  BrowserRoutes& browserRoutes;
  // The debug keys of the moment, or null (no browser, no debug keys).
  std::function<DebugKeys*()> debugKeys;
  // The main mod's start pages.
  std::string homepage;
  std::string loadingPage;
};

// The parts of the client the user interface calls, joined to the client's
// parts and registered on its core reactor once. Made by Client::Initialize,
// after the reactors and the main mod's pages; belongs to the client.
class ClientUi {
 public:
  // `engine` is null for a headless client; an empty `exitProcess` ends
  // the process at once on "veldrin:exit".
  ClientUi(const ClientUiParts& parts, game_engine::GameEngine* engine,
           std::function<void()> exitProcess);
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
  GameStores& stores_;
  ServerUpdates& updates_;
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
