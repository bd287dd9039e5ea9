#pragma once

#include <memory>
#include <string>

#include "client/profile_log.h"
#include "client/ui_screens.h"

namespace veldrin::game_engine {
class GameEngine;
}

namespace veldrin::client {

class Client;
class PerfDisplays;

// Switching screens on the running client: the renderer's pipeline, the
// client Lua's event and the browser's page.
class ClientScreens : public UiScreenServices {
 public:
  // `engine` is null for a headless client.
  ClientScreens(Client& client, game_engine::GameEngine* engine);

  void SetShowGame(bool show) override;
  void RaiseScreenChanged() override;
  void DropJobsAndNavigate(const std::string& address) override;

 private:
  Client& client_;
  game_engine::GameEngine* engine_;
};

// The profile log's performance display (the client's, which F10 shows
// too) and statistics on the running client; a headless one has neither.
class ClientProfileLog : public ProfileLogServices {
 public:
  ClientProfileLog(game_engine::GameEngine* engine, PerfDisplays& displays);

  void ReplacePerfHud() override;
  void DestroyPerfHud() override;
  std::string GetRenderStatsText() override;
  std::string GetPerfHudText() override;

 private:
  game_engine::GameEngine* engine_;
  PerfDisplays& displays_;
};

}  // namespace veldrin::client
