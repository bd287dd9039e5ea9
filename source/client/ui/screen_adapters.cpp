/*
 * Lets the screen switching and the profile log act on the running client through small forwarding
 * classes. The engine, the script host, the browser and the performance display can each be
 * absent; the calls then do nothing or return an empty text.
 */
#include "client/ui/screen_adapters.h"

#include <utility>

#include <luabind/luabind.hpp>

#include "chromium/browser/i_browser.h"
#include "client/core/game_stores.h"
#include "client/renderer/perf_hud.h"
#include "client/ui/browser_routes.h"
#include "client/ui/perf_displays.h"
#include "game_engine/game_engine.h"
#include "game_engine/renderer.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::client {

ClientScreens::ClientScreens(GameStores& stores, BrowserRoutes& routes, BrowserFn browser,
                             game_engine::GameEngine* engine)
    : stores_(stores), routes_(routes), browser_(std::move(browser)), engine_(engine) {}

void ClientScreens::SetShowGame(bool show) {
  if (engine_) engine_->GetRenderer()->SetDrawWorld(show);
}

void ClientScreens::RaiseScreenChanged() {
  if (lua::ScriptHost* host = stores_.GetScriptHost()) {
    host->Trigger("veldrin:client:ui_screen_changed", luabind::object());
  }
}

void ClientScreens::DropJobsAndNavigate(const std::string& address) {
  // DropJobs gets the navigation as a callback and so controls when it runs relative to dropping
  // the jobs. The browser is asked for only inside it. `address` is captured by reference, so the
  // callback must not run after this method returns.
  routes_.DropJobs([this, &address] {
    if (chromium::IBrowser* browser = browser_()) browser->Navigate(address);
  });
}

ClientProfileLog::ClientProfileLog(game_engine::GameEngine* engine, PerfDisplays& displays)
    : engine_(engine), displays_(displays) {}

void ClientProfileLog::ReplacePerfHud() { displays_.ReplaceHud(); }

void ClientProfileLog::DestroyPerfHud() { displays_.DestroyHud(); }

void ClientProfileLog::GetRenderStats(const std::function<void(const std::string&)>& sink) {
  if (engine_) engine_->GetRenderStats(sink);
}

std::string ClientProfileLog::GetPerfHudText() {
  const PerfHud* hud = displays_.GetHud();
  return hud ? hud->GetReport() : std::string();
}

}  // namespace veldrin::client
