#pragma once

#include "game_engine/debug_shapes_node.h"
#include "game_engine/legacy_game_engine/kiln_render_node.h"

namespace veldrin::game_engine {

// The shapes live in the engine's debug-shapes node; each operation is one
// engine call.
class KilnDebugShapesNode : public DebugShapesNode, public KilnRenderNode {
 public:
  KilnDebugShapesNode(K3DNode parent, const char* name);
  ~KilnDebugShapesNode() override = default;

  bool AddLine(const csg::Point3& from, const csg::Point3& to, const csg::Color4& colour) override;
  bool AddBox(const csg::Cube3& box, const csg::Color4& colour) override;
  bool AddRegion(const csg::Region3& region, const csg::Point3& offset,
                 const csg::Color4& colour) override;
  bool Decode(const protocol::shapelist& shapes) override;
  bool Clear() override;
  bool Commit() override;
};

}  // namespace veldrin::game_engine
