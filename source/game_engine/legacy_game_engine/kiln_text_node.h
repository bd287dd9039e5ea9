#pragma once

#include <memory>

#include "game_engine/legacy_game_engine/kiln_render_node.h"
#include "game_engine/text_node.h"

namespace veldrin::game_engine {

// Named "textnode" + a process-wide count from 0.
class KilnTextNode : public TextNode, public KilnRenderNode {
 public:
  KilnTextNode(const std::shared_ptr<RenderNode>& parent, const char* text);
  ~KilnTextNode() override = default;
};

}  // namespace veldrin::game_engine
