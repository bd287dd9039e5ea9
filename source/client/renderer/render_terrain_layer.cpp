/*
 * Gathers the faces of many terrain tiles by direction and depth and turns them into a single
 * render model. Clear empties the lists, AddGeometry adds one direction of one tile at a time, and
 * Mesh builds the model from whatever has gathered. A refill without Clear would leave the
 * previous faces in the lists.
 */
#include "client/renderer/render_terrain_layer.h"

#include "client/renderer/render_terrain.h"
#include "core/log.h"
#include "csg/mesh.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/render_model.h"

namespace veldrin::client {

namespace {

constexpr const char* kTerrainMaterial = "materials/terrain.material.json";

// The region tools' plane descriptions, in their order: y, then x, then z,
// with the two in-plane axes.
struct PlaneAxes {
  int normal;
  int u;
  int v;
  int negative;
  int positive;
};
// Each row needs an even negative and an odd positive direction, because FillMesh reads the sign
// of the normal from the lowest bit. The in-plane axes match the flat boxes the tiles build, for
// example z then y for the x normal.
constexpr PlaneAxes kPlaneAxes[] = {
    {1, 0, 2, BOTTOM, TOP}, {0, 2, 1, LEFT, RIGHT}, {2, 0, 1, FRONT, BACK}};

}  // namespace

RenderTerrainLayer::RenderTerrainLayer(RenderTerrain& renderTerrain, const csg::Point3i& location)
    : _renderTerrain(renderTerrain), _location(location) {}

RenderTerrainLayer::~RenderTerrainLayer() {
  LOG(renderer.terrain, 5) << "(layer @ " << _location << ") "
                           << "destroying layer";
}

void RenderTerrainLayer::Clear() {
  for (auto& list : _geometry) list.clear();
}

void RenderTerrainLayer::AddGeometry(int direction, const FaceList& tileList) {
  FaceList& list = _geometry[direction];
  for (const auto& [depth, region] : tileList) AddFaces(list, depth, region);
}

void RenderTerrainLayer::FillMesh(csg::Mesh& mesh) {
  mesh.SetColorMap(&_renderTerrain.GetColorMap());
  for (const PlaneAxes& axes : kPlaneAxes) {
    csg::PlaneInfo<int, 3> info;
    info.normal_coord = axes.normal;
    info.x = axes.u;
    info.y = axes.v;
    for (const int direction : {axes.negative, axes.positive}) {
      info.which = direction;
      info.normal_dir = (direction & 1) ? 1 : -1;
      for (auto& [depth, region] : _geometry[direction]) {
        info.reduced_coord = depth;
        // This merges the stored region itself, not a copy, so fewer rectangles reach the mesh and
        // a later call starts from the merged form.
        region.OptimizeByMerge("meshing terrain layer");
        mesh.AddRegion(region, info, 0);
      }
    }
  }
}

void RenderTerrainLayer::Mesh() {
  csg::PooledMesh mesh(csg::AcquireMesh());
  FillMesh(*mesh);
  // Without faces the old model is released and no node is added, so GetNode returns null
  // afterwards.
  if (mesh->IsEmpty()) {
    _model.reset();
    return;
  }
  _model = _renderTerrain.GetGeometry().AddMeshNode(_renderTerrain.GetRootNode(), *mesh,
                                                    kTerrainMaterial);
  if (_model) {
    _model->ToggleMeshFlag(true);
    _model->SetMeshesQueryFlags(true);
  }
}

// Counts reserved capacity rather than used entries, and leaves out the render model.
size_t RenderTerrainLayer::GetMemoryEstimate() const {
  size_t bytes = sizeof(*this);
  for (const auto& list : _geometry) {
    bytes += list.capacity() * sizeof(FaceList::value_type);
    for (const auto& [depth, faces] : list)
      bytes += faces.GetContents().capacity() * sizeof(csg::Cube2i);
  }
  return bytes;
}

}  // namespace veldrin::client
