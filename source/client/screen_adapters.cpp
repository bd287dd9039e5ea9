/*
 * Forwards screen switches and profile-log requests to the engine, the client's Lua host, the
 * browser and the performance displays. Where the engine, script host, browser or HUD is null, the
 * call skips that step or returns empty text.
 */
#include "client/screen_adapters.h"

#include <luabind/luabind.hpp>

#include "chromium/browser/i_browser.h"
#include "client/client.h"
#include "client/perf_displays.h"
#include "client/renderer/perf_hud.h"
#include "game_engine/game_engine.h"
#include "game_engine/renderer.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::client {

ClientScreens::ClientScreens(Client& client, game_engine::GameEngine* engine)
    : client_(client), engine_(engine) {}

void ClientScreens::SetShowGame(bool show) {
  if (engine_) engine_->GetRenderer()->SetDrawWorld(show);
}

void ClientScreens::RaiseScreenChanged() {
  if (lua::ScriptHost* host = client_.GetScriptHost()) {
    host->Trigger("veldrin:client:ui_screen_changed", luabind::object());
  }
}

// The callback holds `address` by reference, so DropJobs has to run it before this method returns.
void ClientScreens::DropJobsAndNavigate(const std::string& address) {
  client_.GetBrowserRoutes().DropJobs([this, &address] {
    if (chromium::IBrowser* browser = client_.GetBrowser()) browser->Navigate(address);
  });
}

ClientProfileLog::ClientProfileLog(game_engine::GameEngine* engine, PerfDisplays& displays)
    : engine_(engine), displays_(displays) {}

void ClientProfileLog::ReplacePerfHud() { displays_.ReplaceHud(); }

void ClientProfileLog::DestroyPerfHud() { displays_.DestroyHud(); }

// Joins the lines with newlines and leaves none at the end: "a" and "b" give two lines, and no
// engine gives an empty string.
std::string ClientProfileLog::GetRenderStatsText() {
  std::string text;
  if (!engine_) return text;
  engine_->GetRenderStats([&text](const std::string& line) {
    if (!text.empty()) text += '\n';
    text += line;
  });
  return text;
}

std::string ClientProfileLog::GetPerfHudText() {
  const PerfHud* hud = displays_.GetHud();
  return hud ? hud->GetReport() : std::string();
}

}  // namespace veldrin::client
