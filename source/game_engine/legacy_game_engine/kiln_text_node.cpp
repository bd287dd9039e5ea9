/*
 * Creates a text node in the engine below the parent's node, under a counted name, and passes the
 * new handle to Attach.
 */
#include "game_engine/legacy_game_engine/kiln_text_node.h"

#include <cstdint>
#include <string>

#include "kiln3d/k3d_node_api.h"

namespace veldrin::game_engine {
namespace {

uint32_t _textNodeCount = 0;

}  // namespace

KilnTextNode::KilnTextNode(const std::shared_ptr<RenderNode>& parent, const char* text) {
  const std::string name = "textnode" + std::to_string(_textNodeCount++);
  Attach(k3dAddHudTextNode(parent->GetNode(), name.c_str(), text));
}

}  // namespace veldrin::game_engine
