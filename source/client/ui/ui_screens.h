#pragma once

#include <string>

#include "client/ui/game_loader.h"

namespace veldrin::client {

// What switching screens needs of the rest of the client.
class UiScreenServices {
 public:
  // The renderer draws the game (true) or the user interface only.
  virtual void SetShowGame(bool show) = 0;
  // Raises "veldrin:client:ui_screen_changed" when the client's Lua runs.
  virtual void RaiseScreenChanged() = 0;
  // Under the browser jobs' lock: drops the queued jobs (requests of the
  // old page are never answered) and lets the browser show the address.
  virtual void DropJobsAndNavigate(const std::string& address) = 0;

 protected:
  ~UiScreenServices() = default;
};

// The user interface's screen ("title_screen", "game_screen",
// "loading_screen") and the page that shows it. Client thread only.
class UiScreens {
 public:
  UiScreens(UiScreenServices& services, std::string homepage, std::string loadingPage);

  // The screen's name; asserts that a screen was set.
  const char* GetCurrentUiScreen() const;
  int GetCurrentUiScreenIndex() const { return currentUiScreen_; }
  void SetCurrentUIScreen(UiScreen screen, bool reload);
  void ReloadBrowser();

 private:
  UiScreenServices& services_;
  std::string homepage_;
  std::string loadingPage_;
  int currentUiScreen_ = -1;
};

}  // namespace veldrin::client
