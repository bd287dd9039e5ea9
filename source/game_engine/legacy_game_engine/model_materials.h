#pragma once

#include <memory>

#include "game_engine/game_engine.h"

namespace veldrin::game_engine {

class Material;

// Where render models and meshes get their materials by name.
inline std::shared_ptr<Material> CreateModelMaterial(const char* name) {
  return GameEngine::GetInstance()->CreateMaterial(name);
}

}  // namespace veldrin::game_engine
