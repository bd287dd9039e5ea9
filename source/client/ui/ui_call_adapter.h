#pragma once

#include <functional>
#include <string>

#include "client/ui/ui_calls.h"
#include "game_engine/renderer_config.h"

namespace veldrin::game_engine {
class GameEngine;
class Renderer;
}  // namespace veldrin::game_engine

namespace veldrin::client {

class ClientSlots;
class DebugKeys;
class GameServices;
class GameStores;
class RenderHost;

// The UI calls' view of the running client: its renderer (when it has
// one), error browser, debug views, bindings, statistics and Lua host.
class ClientUiCalls final : public UiCallServices {
 public:
  // `engine` is null for a headless client: the renderer's settings are
  // then only kept. `debugKeys` gives the debug keys of the moment, or null
  // for a client without a browser.
  ClientUiCalls(GameStores& stores, GameServices& services, RenderHost& renderHost,
                ClientSlots& slots, game_engine::GameEngine* engine,
                std::function<DebugKeys*()> debugKeys);

  const game_engine::RendererConfig& GetRendererConfig() override;
  void UpdateRendererConfig(const game_engine::RendererConfig& config, int flags) override;
  game_engine::SystemStats GetRendererStats() override;
  std::string GetErrorBrowserAddress() override;
  // Toggles the debug keys' mode: the next frames ask the server's view.
  void ShowNavGrid(const std::string& mode) override;
  void ShowDebugShapesForEntity(const std::string& address) override;
  json::Node GetBindingsJson() override;
  rpc::ReactorDeferredPtr GetPerfCountersDeferred() override;
  json::Node GetTraceStats() override;
  // The replica store's rows by type word, then the totals; the renderer,
  // audio, Lua and spatial index do not report theirs here yet.
  json::Node GetMemoryStats() override;
  void DumpLuaHeaps() override;

 private:
  game_engine::Renderer* GetRenderer() const;

  GameStores& stores_;
  GameServices& services_;
  RenderHost& render_host_;
  ClientSlots& slots_;
  game_engine::GameEngine* engine_;
  game_engine::RendererConfig config_;
  std::function<DebugKeys*()> debug_keys_;
};

}  // namespace veldrin::client
