#pragma once

#include <string>

#include "client/ui/ui_calls.h"
#include "game_engine/renderer_config.h"

namespace veldrin::game_engine {
class GameEngine;
class Renderer;
}  // namespace veldrin::game_engine

namespace veldrin::client {

class ClientSlots;
class GameServices;
class GameStores;
class RenderHost;

// The UI calls' view of the running client: its renderer (when it has
// one), error browser, debug views, bindings, statistics and Lua host.
class ClientUiCalls : public UiCallServices {
 public:
  // `engine` is null for a headless client: the renderer's settings are
  // then only kept.
  ClientUiCalls(GameStores& stores, GameServices& services, RenderHost& renderHost,
                ClientSlots& slots, game_engine::GameEngine* engine);

  const game_engine::RendererConfig& GetRendererConfig() override;
  void UpdateRendererConfig(const game_engine::RendererConfig& config, int flags) override;
  game_engine::SystemStats GetRendererStats() override;
  std::string GetErrorBrowserAddress() override;
  void ShowNavGrid(const std::string& mode) override { nav_grid_mode_ = mode; }
  void ShowDebugShapesForEntity(const std::string& address) override;
  json::Node GetBindingsJson() override;
  rpc::ReactorDeferredPtr GetPerfCountersDeferred() override;
  json::Node GetTraceStats() override;
  // The replica store's rows by type word, then the totals; the renderer,
  // audio, Lua and spatial index do not report theirs here yet.
  json::Node GetMemoryStats() override;
  void DumpLuaHeaps() override;

  // The nav-grid view the page asked for ("none" for off).
  const std::string& GetNavGridMode() const { return nav_grid_mode_; }

 private:
  game_engine::Renderer* GetRenderer() const;

  GameStores& stores_;
  GameServices& services_;
  RenderHost& render_host_;
  ClientSlots& slots_;
  game_engine::GameEngine* engine_;
  game_engine::RendererConfig config_;
  std::string nav_grid_mode_ = "none";
};

}  // namespace veldrin::client
