#pragma once

#include <memory>

#include "client/renderer/terrain_faces.h"
#include "csg/point.h"

namespace veldrin::csg {
class Mesh;
}  // namespace veldrin::csg

namespace veldrin::game_engine {
class RenderModel;
}  // namespace veldrin::game_engine

namespace veldrin::client {

class RenderTerrain;

// The faces of every tile inside one 256 x 500 x 256 block, meshed into one
// render model under the terrain root node. Owned by the terrain renderer.
class RenderTerrainLayer {
 public:
  RenderTerrainLayer(RenderTerrain& renderTerrain, const csg::Point3i& location);
  ~RenderTerrainLayer();
  RenderTerrainLayer(const RenderTerrainLayer&) = delete;
  RenderTerrainLayer& operator=(const RenderTerrainLayer&) = delete;

  // Empties the face lists; the model stays until the next Mesh.
  void Clear();
  void AddGeometry(int direction, const FaceList& tileList);
  // Replaces the model; none while there are no faces.
  void Mesh();
  // Mesh's faces, merged per tag, coloured through the terrain's colour map.
  void FillMesh(csg::Mesh& mesh);
  const std::shared_ptr<game_engine::RenderModel>& GetNode() const { return _model; }
  const FaceList& GetGeometry(int direction) const { return _geometry[direction]; }
  size_t GetMemoryEstimate() const;

 private:
  RenderTerrain& _renderTerrain;
  FaceList _geometry[kTerrainDirections];
  csg::Point3i _location;
  std::shared_ptr<game_engine::RenderModel> _model;
};

}  // namespace veldrin::client
