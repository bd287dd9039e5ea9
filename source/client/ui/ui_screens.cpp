#include "client/ui/ui_screens.h"

#include <utility>

#include "core/assert.h"

namespace veldrin::client {
namespace {

const char* const kScreens[] = {"title_screen", "game_screen", "loading_screen"};

}  // namespace

UiScreens::UiScreens(UiScreenServices& services, std::string homepage, std::string loadingPage)
    : services_(services), homepage_(std::move(homepage)), loadingPage_(std::move(loadingPage)) {}

const char* UiScreens::GetCurrentUiScreen() const {
  if (currentUiScreen_ < 0 || currentUiScreen_ >= 3) {
    core::FailAssertion("_currentUiScreen >= 0 && _currentUiScreen < ARRAY_SIZE(screens)",
                        "source/client/client", __LINE__);
    return "";
  }
  return kScreens[currentUiScreen_];
}

void UiScreens::SetCurrentUIScreen(UiScreen screen, bool reload) {
  if (screen == currentUiScreen_) return;
  // The loading page is a page of its own: the screen after it needs the
  // homepage back, or the game plays on under "Loading...".
  const bool leavesLoadingPage = currentUiScreen_ == kLoadingScreen;
  currentUiScreen_ = screen;
  services_.SetShowGame(screen == kGameScreen);
  services_.RaiseScreenChanged();
  if (reload || leavesLoadingPage) ReloadBrowser();
}

void UiScreens::ReloadBrowser() {
  const std::string address = currentUiScreen_ != kLoadingScreen
                                  ? homepage_ + "?current_screen=" + GetCurrentUiScreen()
                                  : loadingPage_;
  services_.DropJobsAndNavigate(address);
}

}  // namespace veldrin::client
