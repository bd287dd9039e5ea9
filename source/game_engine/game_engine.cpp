#include "game_engine/game_engine.h"

#include "game_engine/assert_sites.h"

namespace veldrin::game_engine {
namespace {

// Written once before any reader exists.
GameEngine* _engine = nullptr;

}  // namespace

void GameEngine::SetInstance(GameEngine* engine) { _engine = engine; }

GameEngine* GameEngine::GetInstance() {
  ASSERT_SITE(_engine, kEngineInstance);
  return _engine;
}

GameEngine* GameEngine::FindInstance() { return _engine; }

}  // namespace veldrin::game_engine
