#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "game_engine/renderer_config.h"
#include "lib/json/node.h"
#include "lib/rpc/reactor_deferred.h"

namespace veldrin::core {
class Config;
}
namespace veldrin::audio {
class AudioManager;
}
namespace veldrin::res {
class ResourceManager;
}
namespace veldrin::rpc {
class CoreReactor;
class HttpReactor;
}  // namespace veldrin::rpc

namespace veldrin::client {

class BugReporter;
class GameLoader;
class ProfileLog;
class SaveGames;
class Selection;
class UiScreens;

// What the UI calls reach of the client's other parts (renderer, error
// browser, input and debug views, bindings, statistics, the client's Lua).
class UiCallServices {
 public:
  virtual const game_engine::RendererConfig& GetRendererConfig() = 0;
  // `flags`: game_engine::Renderer::ConfigFlags.
  virtual void UpdateRendererConfig(const game_engine::RendererConfig& config, int flags) = 0;
  virtual game_engine::SystemStats GetRendererStats() = 0;
  // Empty between a game's teardown and the next game.
  virtual std::string GetErrorBrowserAddress() = 0;
  virtual void ShowNavGrid(const std::string& mode) = 0;
  virtual void ShowDebugShapesForEntity(const std::string& address) = 0;
  virtual json::Node GetBindingsJson() = 0;
  // Notified every frame with the performance counters; never settles.
  virtual rpc::ReactorDeferredPtr GetPerfCountersDeferred() = 0;
  // Rows of a name and two numbers.
  virtual json::Node GetTraceStats() = 0;
  virtual json::Node GetMemoryStats() = 0;
  // The client script host's memory profile and heap dump.
  virtual void DumpLuaHeaps() = 0;

 protected:
  ~UiCallServices() = default;
};

// The parts the calls are served by; all outlive the calls.
struct UiCallParts {
  rpc::CoreReactor& core;
  rpc::HttpReactor& http;
  core::Config& config;
  res::ResourceManager& resources;
  audio::AudioManager& audio;
  SaveGames& saves;
  GameLoader& loader;
  BugReporter& bugs;
  UiScreens& screens;
  ProfileLog& profileLog;
  Selection& selection;
  UiCallServices& services;
  std::function<int32_t()> now;  // ms, for the profile log
  // "veldrin:exit"; empty: the log flushed and the process ended with
  // _exit(0).
  std::function<void()> exit;
};

// Registers the client's named calls on the core reactor, in their fixed
// order; "veldrin:dump_lua_heaps" only with "lua.enable_memory_profiler".
// Once, at set-up: the reactor would replace a route registered twice.
void RegisterUiCalls(const UiCallParts& parts);

// The build's source revision: 40 hexadecimal digits.
const char* GetSourceRevision();

}  // namespace veldrin::client
