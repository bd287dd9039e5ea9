#pragma once

#include <map>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "csg/cube.h"
#include "csg/edge_tools.h"
#include "csg/region.h"

namespace veldrin::json {
class Node;
}

namespace veldrin::om {

// Paints the edges of terrain layers: every one-voxel layer of a block type
// that has rings gets bands of other block types along its outline, from
// the outside in, and keeps its own type inside. Tags are block types.
// 2-D coordinates are the world's x and z.
class TerrainRingTesselator {
 public:
  struct Ring {
    int width;  // in voxels
    int tag;
  };
  struct RingSet {
    std::vector<Ring> rings;  // outermost first
    int tag = 0;              // what no ring covers
  };

  // Replaces the configuration: `blockTypes` maps names to objects with a
  // "tag", `ringTesselation` a block type's name to its list of rings
  // ({"width", "name"}). Stops at the first bad entry with what it has read
  // so far.
  void Configure(const json::Node& blockTypes, const json::Node& ringTesselation);

  // The terrain with every layer of a ringed type painted. A layer edge on
  // the clipper's border (which may be null) gets no ring: the terrain goes
  // on beyond it. Throws core::Exception when a cube of a ringed type is
  // not one voxel thick.
  csg::Region3i Tesselate(const csg::Region3i& terrain, const csg::Cube2i* clipper) const;
  // The clipper rounded outward, the region to whole voxels.
  csg::Region3 Tesselate(const csg::Region3& terrain, const csg::Rect2* clipper) const;

  // Throws core::Exception "Unknown terrain block type: " + name.
  int GetBlockTypeTag(const std::string& name) const;

 private:
  void TesselateBlockType(const std::vector<csg::Cube3i>& cubes, const csg::Cube2i* clipper,
                          const RingSet& ringSet, csg::Region3i& output) const;
  void TesselateLayer(const csg::Region2i& layer, int y, const csg::Cube2i* clipper,
                      const RingSet& ringSet, csg::Region3i& output) const;
  static csg::Region2i BuildRing(const csg::EdgeMap<int, 2>& edges, int width,
                                 const csg::Region2i& remaining);

  std::unordered_map<std::string, int> blockTypes_;
  // By tag: block types are painted in an order given by the content.
  std::map<int, RingSet> ringSets_;
};

// "[TerrainRingTesselator]".
std::ostream& operator<<(std::ostream& out, const TerrainRingTesselator& tesselator);

}  // namespace veldrin::om
