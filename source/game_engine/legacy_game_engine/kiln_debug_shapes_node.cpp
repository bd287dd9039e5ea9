/*
 * Forwards debug lines, boxes, regions and encoded shape lists to one engine node made by the
 * constructor. No shape is stored here, and the bool each call returns is the engine's own answer.
 */
#include "game_engine/legacy_game_engine/kiln_debug_shapes_node.h"

#include "kiln3d/k3d_extension_api.h"

namespace veldrin::game_engine {

KilnDebugShapesNode::KilnDebugShapesNode(K3DNode parent, const char* name) {
  Attach(k3dVeldrinAddDebugShapes(parent, name));
}

bool KilnDebugShapesNode::AddLine(const csg::Point3& from, const csg::Point3& to,
                                  const csg::Color4& colour) {
  return k3dVeldrinAddDebugBox(GetNode(), from, to, colour);
}

bool KilnDebugShapesNode::AddBox(const csg::Cube3& box, const csg::Color4& colour) {
  return k3dVeldrinAddDebugBox(GetNode(), box, colour);
}

bool KilnDebugShapesNode::AddRegion(const csg::Region3& region, const csg::Point3& offset,
                                    const csg::Color4& colour) {
  return k3dVeldrinAddDebugRegion(GetNode(), region, offset, colour);
}

bool KilnDebugShapesNode::Decode(const protocol::shapelist& shapes) {
  return k3dVeldrinDecodeDebugShapes(GetNode(), shapes);
}

bool KilnDebugShapesNode::Clear() { return k3dVeldrinClearDebugShape(GetNode()); }

// No other method here calls this, so committing after adding, decoding or clearing shapes is up
// to the caller.
bool KilnDebugShapesNode::Commit() { return k3dVeldrinCommitDebugShape(GetNode()); }

}  // namespace veldrin::game_engine
