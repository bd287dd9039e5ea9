/*
 * Steps that bring the game engine up, shut it down and report its graphics system to analytics.
 * Each accepts a null engine and then does nothing, so callers need no check of their own.
 */
#include "client/engine_steps.h"

#include <exception>
#include <memory>

#include "client/renderer/render_host.h"
#include "core/log.h"
#include "game_engine/game_engine.h"
#include "game_engine/renderer.h"
#include "game_engine/scene.h"
#include "lib/analytics/analytics_logger.h"

namespace veldrin::client {

void InitializeGameEngine(game_engine::GameEngine* engine) {
  if (engine) engine->Initialize();
}

void InitializeGameScene(game_engine::GameEngine* engine, RenderHost& renderHost) {
  if (!engine) return;
  engine->Initialize();
  const std::shared_ptr<game_engine::Scene> scene = engine->GetScene("default");
  // Called without a "default" scene too, with a null parent node.
  renderHost.CreateDebugShapesNode(scene ? scene->GetRootNode() : nullptr);
}

void ShutdownGameEngine(game_engine::GameEngine* engine) {
  if (engine) engine->Shutdown();
}

// Reporting is optional: without a renderer it returns silently, and a std::exception from the
// query or the logger is logged here and goes no further.
void SetSysInfo(game_engine::GameEngine* engine) {
  if (!engine) return;
  try {
    const std::shared_ptr<game_engine::Renderer> renderer = engine->GetRenderer();
    if (!renderer) return;
    const game_engine::SystemStats stats = renderer->GetStats();
    LOG(client.core, 3) << "setting sysinfo";
    analytics::AnalyticsLogger::GetInstance().SetSystemInfo(stats.gpu_vendor, stats.gpu_renderer,
                                                            stats.gl_version);
  } catch (const std::exception& error) {
    LOG(client.core, 1) << "failed to set sysinfo:" << error.what();
  }
}

}  // namespace veldrin::client
