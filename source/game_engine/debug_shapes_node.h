#pragma once

#include "csg/forward.h"
#include "game_engine/render_node.h"

namespace veldrin::protocol {
class shapelist;
}  // namespace veldrin::protocol

namespace veldrin::game_engine {

// Coloured lines and flat triangles for debugging. Adds stay pending (and
// invisible) until Commit, and are drawn again by every later Commit until
// Clear or Decode. Each answers false when the node is no debug-shapes node.
class DebugShapesNode : public virtual RenderNode {
 public:
  virtual bool AddLine(const csg::Point3& from, const csg::Point3& to,
                       const csg::Color4& colour) = 0;
  virtual bool AddBox(const csg::Cube3& box, const csg::Color4& colour) = 0;
  // Each box moved by minus the offset.
  virtual bool AddRegion(const csg::Region3& region, const csg::Point3& offset,
                         const csg::Color4& colour) = 0;
  // Replaces everything pending with the list and commits.
  virtual bool Decode(const protocol::shapelist& shapes) = 0;
  virtual bool Clear() = 0;
  virtual bool Commit() = 0;
};

}  // namespace veldrin::game_engine
