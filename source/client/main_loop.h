#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/core/process_services.h"

namespace veldrin::chromium {
class IBrowser;
}
namespace veldrin::game_engine {
class GameEngine;
class Renderer;
}  // namespace veldrin::game_engine

namespace veldrin::client {

class Client;

// The client thread's run: the set-up in its fixed order, then one frame
// after another while the renderer runs. Each step of a frame is charged
// to a named counter. Client thread only; the loop never sleeps.
class MainLoop {
 public:
  using BrowserFactory = std::function<std::unique_ptr<chromium::IBrowser>(game_engine::Renderer&)>;

  // The steps whose parts are built elsewhere; an empty one is skipped.
  struct Steps {
    // The cursor and the nav-grid debug view.
    std::function<void()> updateCursor;
    // One rendered frame at the clock's game time; the client's frame
    // renderer by default.
    std::function<void(uint32_t gameTime, float alpha)> renderFrame;
    // A load (save id, back to the title without one); the client's loader
    // by default.
    std::function<void(const std::string& saveId, bool toTitle)> loadGame;
    // The timed cycle's save, followed by its load once the save is in
    // place; the client's debug saves by default.
    std::function<void(const std::string& saveId)> saveAndLoad;
    // The audio step; the engine's audio manager by default.
    std::function<void()> updateAudio;
    // The user interface's "veldrin:exit": ends the process at once
    // (_exit(0) when empty).
    std::function<void()> exitGame;
  };

  // `client`, `engine` and the services must outlive the loop, which hands
  // the services to the client's set-up; `makeBrowser` is asked once, in
  // the set-up, with the engine's renderer.
  MainLoop(Client& client, game_engine::GameEngine& engine, const ProcessServices& services,
           BrowserFactory makeBrowser, Steps steps = {});
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // The set-up for the server on `port`, then frames while the renderer
  // runs.
  void Run(uint16_t port);
  // Run's set-up alone: InitializeClient, then SetUpGame.
  void SetUp(uint16_t port);
  // The client's first step on the engine's renderer (its window opens
  // here).
  void InitializeClient();
  // The client's game set-up for the server on `port`.
  void SetUpGame(uint16_t port);
  // One pass over the frame's steps.
  void RunOneFrame();
  // RunOneFrame as Run wraps it, for a host that drives the frames.
  void RunOneFrameForHost();

  uint64_t GetFrameCount() const { return frames_; }

 private:
  void UpdateLua();
  // A time-boxed share of incremental collection in the client's state.
  void StepLuaGC();

  Client& client_;
  game_engine::GameEngine& engine_;
  ProcessServices services_;
  BrowserFactory make_browser_;
  Steps steps_;
  std::shared_ptr<game_engine::Renderer> renderer_;
  uint64_t frames_ = 0;
};

}  // namespace veldrin::client
