#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/ui/profile_log.h"
#include "client/ui/ui_screens.h"

namespace veldrin::chromium {
class IBrowser;
}
namespace veldrin::game_engine {
class GameEngine;
}

namespace veldrin::client {

class BrowserRoutes;
class GameStores;
class PerfDisplays;

// Switching screens on the running client: the renderer's pipeline, the
// client Lua's event and the browser's page.
class ClientScreens final : public UiScreenServices {
 public:
  // The browser of the moment, or null; `engine` is null for a headless
  // client.
  using BrowserFn = std::function<chromium::IBrowser*()>;
  ClientScreens(GameStores& stores, BrowserRoutes& routes, BrowserFn browser,
                game_engine::GameEngine* engine);

  void SetShowGame(bool show) override;
  void RaiseScreenChanged() override;
  void DropJobsAndNavigate(const std::string& address) override;

 private:
  GameStores& stores_;
  BrowserRoutes& routes_;
  BrowserFn browser_;
  game_engine::GameEngine* engine_;
};

// The profile log's performance display (the client's, which F10 shows
// too) and statistics on the running client; a headless one has neither.
class ClientProfileLog final : public ProfileLogServices {
 public:
  ClientProfileLog(game_engine::GameEngine* engine, PerfDisplays& displays);

  void ReplacePerfHud() override;
  void DestroyPerfHud() override;
  void GetRenderStats(const std::function<void(const std::string&)>& sink) override;
  std::string GetPerfHudText() override;

 private:
  game_engine::GameEngine* engine_;
  PerfDisplays& displays_;
};

}  // namespace veldrin::client
