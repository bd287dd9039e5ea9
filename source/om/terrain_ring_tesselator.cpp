/*
 * Paints bands of other block types along the outlines of one-voxel terrain layers. Configure must
 * come first, as it fills the tags and ring sets that Tesselate reads. Tesselate passes cubes
 * without rings straight through and sorts the others by tag, then by height; each layer becomes
 * an outline that is painted and moved inward ring by ring. Points are shared by the edges that
 * meet in them, so one move of a point shifts all its edges.
 */
#include "om/terrain_ring_tesselator.h"

#include <cstdint>
#include <optional>

#include "core/exception.h"
#include "core/log.h"
#include "csg/point.h"
#include "csg/region_tools.h"
#include "lib/json/node.h"

namespace veldrin::om {

namespace {

const csg::Point2i kRight(1, 0);
const csg::Point2i kLeft(-1, 0);
const csg::Point2i kUp(0, 1);
const csg::Point2i kDown(0, -1);

// An edge on the clipper's border is where the terrain goes on beyond the
// clipped piece: it gets no ring.
bool LiesOnBorder(const csg::Edge<int, 2>& edge, const csg::Cube2i& clipper) {
  // An edge is flat along its normal, so either end would give the same coordinate here.
  if (edge.normal == kRight) return edge.max->location.x == clipper.max.x;
  if (edge.normal == kLeft) return edge.min->location.x == clipper.min.x;
  if (edge.normal == kUp) return edge.max->location.y == clipper.max.y;
  if (edge.normal == kDown) return edge.min->location.y == clipper.min.y;
  return false;
}

void RemoveBorderEdges(csg::EdgeMap<int, 2>& edges, const csg::Cube2i& clipper) {
  size_t i = 0;
  while (i < edges.edges.size()) {
    csg::Edge<int, 2>& edge = edges.edges[i];
    if (!LiesOnBorder(edge, clipper)) {
      ++i;
      continue;
    }
    // Taking the normal out of both ends stops them from moving away from the border. With the
    // left edge gone, a corner at (0, 0) keeps only (0, -1) and moves straight up, so the bottom
    // band still reaches the border.
    edge.min->accumulated_normals = edge.min->accumulated_normals - edge.normal;
    edge.max->accumulated_normals = edge.max->accumulated_normals - edge.normal;
    // The last edge fills the gap, so `i` stays where it is to examine that one next. The order of
    // the edges is not kept.
    edge = edges.edges.back();
    edges.edges.pop_back();
  }
}

csg::Cube3i LayerCube(const csg::Cube2i& rect, int y, int tag) {
  return csg::Cube3i(csg::Point3i(rect.min.x, y, rect.min.y),
                     csg::Point3i(rect.max.x, y + 1, rect.max.y), tag);
}

}  // namespace

void TerrainRingTesselator::Configure(const json::Node& blockTypes,
                                      const json::Node& ringTesselation) {
  blockTypes_.clear();
  ringSets_.clear();
  // The block types have to be complete before the rings are read, because each ring name is
  // looked up among them.
  for (const json::Node& blockType : blockTypes)
    blockTypes_[blockType.GetName()] = blockType.Get<int>("tag");
  for (const json::Node& entry : ringTesselation) {
    RingSet ringSet;
    ringSet.tag = GetBlockTypeTag(entry.GetName());
    for (const json::Node& ring : entry) {
      const int width = ring.Get<int>("width");
      const std::string name = ring.Get<std::string>("name");
      ringSet.rings.push_back(Ring{width, GetBlockTypeTag(name)});
    }
    // Stored only when all its rings are read, so a bad ring leaves no half-filled set. Sets are
    // keyed by tag: of two names with the same tag, the later one wins.
    ringSets_[ringSet.tag] = std::move(ringSet);
  }
}

int TerrainRingTesselator::GetBlockTypeTag(const std::string& name) const {
  const auto found = blockTypes_.find(name);
  if (found == blockTypes_.end()) throw core::Exception("Unknown terrain block type: " + name);
  return found->second;
}

csg::Region3i TerrainRingTesselator::Tesselate(const csg::Region3i& terrain,
                                               const csg::Cube2i* clipper) const {
  csg::Region3i output;
  // A plain list per ringed type: appending to a region would merge layers
  // stacked on each other into one thick box.
  std::map<int, std::vector<csg::Cube3i>> work;
  // Gives every ringed type a list, even an empty one, so that a failed find below means a type
  // without rings.
  for (const auto& entry : ringSets_) work[entry.first];
  LOG(simulation.terrain, 7) << "Tesselating Terrain...";
  for (const csg::Cube3i& cube : terrain.GetContents()) {
    const auto found = work.find(cube.tag);
    if (found == work.end()) {
      output.AddUnique(cube);
    } else {
      found->second.push_back(cube);
    }
  }
  for (const auto& [tag, cubes] : work)
    TesselateBlockType(cubes, clipper, ringSets_.at(tag), output);
  LOG(simulation.terrain, 7) << "Done Tesselating Terrain!";
  return output;
}

csg::Region3 TerrainRingTesselator::Tesselate(const csg::Region3& terrain,
                                              const csg::Rect2* clipper) const {
  std::optional<csg::Cube2i> rounded;
  // `rounded` lives until the call below returns, since that call gets a pointer into it.
  if (clipper) rounded = csg::ToInt(*clipper);
  return csg::ToFloat(Tesselate(csg::ToInt(terrain), rounded ? &*rounded : nullptr));
}

void TerrainRingTesselator::TesselateBlockType(const std::vector<csg::Cube3i>& cubes,
                                               const csg::Cube2i* clipper, const RingSet& ringSet,
                                               csg::Region3i& output) const {
  // By height: layers are painted bottom up.
  std::map<int, csg::Region2i> layers;
  for (const csg::Cube3i& cube : cubes) {
    // Widened to 64 bits so that the difference cannot overflow for extreme coordinates.
    if (static_cast<int64_t>(cube.max.y) - cube.min.y != 1)
      throw core::Exception("Can only tesselate layers that are 1 voxel thick");
    layers[cube.min.y].AddUnique(
        csg::Cube2i(csg::Point2i(cube.min.x, cube.min.z), csg::Point2i(cube.max.x, cube.max.z), 0));
  }
  for (const auto& [y, layer] : layers) TesselateLayer(layer, y, clipper, ringSet, output);
}

void TerrainRingTesselator::TesselateLayer(const csg::Region2i& layer, int y,
                                           const csg::Cube2i* clipper, const RingSet& ringSet,
                                           csg::Region3i& output) const {
  // What no ring has covered yet. Each band is cut to it and then subtracted from it, so no cell
  // of the layer is painted twice.
  csg::Region2i remaining = layer;
  // The outline is made once and shrunk ring by ring.
  csg::EdgeMap<int, 2> edges = csg::RegionTools<int, 2>().GetEdgeList(layer);
  if (clipper) RemoveBorderEdges(edges, *clipper);
  for (const Ring& ring : ringSet.rings) {
    LOG(simulation.terrain, 7) << " Building terrain ring " << y << " " << ring.width;
    const csg::Region2i band = BuildRing(edges, ring.width, remaining);
    for (const csg::Cube2i& rect : band.GetContents())
      output.AddUnique(LayerCube(rect, y, ring.tag));
    remaining.Subtract(band);
    // Moves the outline to the inner side of the band just painted. For a 10 by 10 layer with
    // rings of width 1 and 2, the corner (0, 0) has the normals (-1, -1) and moves to (1, 1), then
    // to (3, 3), which leaves a 4 by 4 middle.
    for (const auto& point : edges.points)
      point->location = point->location - point->accumulated_normals * ring.width;
  }
  for (const csg::Cube2i& rect : remaining.GetContents())
    output.AddUnique(LayerCube(rect, y, ringSet.tag));
}

csg::Region2i TerrainRingTesselator::BuildRing(const csg::EdgeMap<int, 2>& edges, int width,
                                               const csg::Region2i& remaining) {
  csg::Region2i band;
  for (const csg::Edge<int, 2>& edge : edges.edges) {
    const csg::Point2i a = edge.min->location;
    const csg::Point2i b = edge.max->location;
    // An edge the inward moves have turned over has nothing left to paint.
    if (a.x > b.x || a.y > b.y) continue;
    const csg::Point2i innerA = a - edge.min->accumulated_normals * width;
    const csg::Point2i innerB = b - edge.max->accumulated_normals * width;
    // At convex corners these choices tile the band without overlaps.
    if (edge.normal == kDown || edge.normal == kRight) {
      band.Add(csg::Cube2i::Construct(a, innerB));
    } else {
      band.Add(csg::Cube2i::Construct(innerA, b));
    }
  }
  // Inner corners reach outside the layer.
  band.Intersect(remaining);
  return band;
}

std::ostream& operator<<(std::ostream& out, const TerrainRingTesselator&) {
  return out << "[TerrainRingTesselator]";
}

}  // namespace veldrin::om
