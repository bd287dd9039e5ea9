#include "client/screen_adapters.h"

#include <luabind/luabind.hpp>

#include "chromium/browser/i_browser.h"
#include "client/client.h"
#include "client/frame_start_info.h"
#include "client/renderer/perf_hud.h"
#include "client/renderer/renderer_services.h"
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

void ClientScreens::DropJobsAndNavigate(const std::string& address) {
  client_.GetBrowserRoutes().DropJobs([this, &address] {
    if (chromium::IBrowser* browser = client_.GetBrowser()) browser->Navigate(address);
  });
}

ClientProfileLog::ClientProfileLog(Client& client, game_engine::GameEngine* engine)
    : client_(client), engine_(engine) {}

ClientProfileLog::~ClientProfileLog() = default;

void ClientProfileLog::ReplacePerfHud() {
  hud_.reset();
  if (!engine_) return;
  ClientSlots& slots = client_.GetSlots();
  RendererServices services;
  services.onRenderFrameStart = [&slots](std::function<void()> callback) {
    return slots.OnRenderFrameStart(
        [callback = std::move(callback)](const FrameStartInfo&) { callback(); });
  };
  services.onScreenResize = [&slots](std::function<void(int, int)> callback) {
    return slots.OnScreenResize([callback = std::move(callback)](const csg::Cube2i& screen) {
      callback(screen.max.x - screen.min.x, screen.max.y - screen.min.y);
    });
  };
  hud_ = std::make_unique<PerfHud>(services);
}

void ClientProfileLog::DestroyPerfHud() { hud_.reset(); }

std::string ClientProfileLog::GetRenderStatsText() {
  std::string text;
  if (!engine_) return text;
  engine_->GetRenderStats([&text](const std::string& line) {
    if (!text.empty()) text += '\n';
    text += line;
  });
  return text;
}

std::string ClientProfileLog::GetPerfHudText() { return hud_ ? hud_->GetReport() : std::string(); }

}  // namespace veldrin::client
