#pragma once

#include "game_engine/render_node.h"

namespace veldrin::game_engine {

// A fixed text in the engine's HUD font; it cannot be changed later.
class TextNode : public virtual RenderNode {};

}  // namespace veldrin::game_engine
