#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "client/renderer/render_component.h"
#include "client/renderer/renderer_services.h"
#include "client/renderer/terrain_faces.h"
#include "core/guard.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/mesh.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/memory_profile.h"
#include "dm/region_boxes.h"
#include "om/tiled_region.h"

namespace veldrin::dm {
template <typename M>
class BoxedTrace;
template <typename M>
class MapTrace;
}  // namespace veldrin::dm

namespace veldrin::game_engine {
class RenderNode;
class Renderer;
}  // namespace veldrin::game_engine

namespace veldrin::om {
class Entity;
class Terrain;
}  // namespace veldrin::om

namespace veldrin::client {

class RenderTerrainLayer;
class RenderTerrainTile;

// The render component of the Terrain component: one tile object per
// terrain tile, one meshed layer per 256 x 500 x 256 block, with cuts, a
// clip height, x-ray mode and the palette's colour map on top. Changes are
// collected and worked off once at the next frame start. Client thread.
class RenderTerrain : public RenderComponent {
 public:
  using CutBox = dm::Region3Box;
  using XrayTiles = om::Region3Tiled;

  // `entityNode` is the render entity's node, parent of the terrain root.
  RenderTerrain(const std::shared_ptr<game_engine::RenderNode>& entityNode,
                const std::shared_ptr<om::Entity>& entity,
                const std::shared_ptr<om::Terrain>& terrain, RendererServices services);
  ~RenderTerrain() override;
  RenderTerrain(const RenderTerrain&) = delete;
  RenderTerrain& operator=(const RenderTerrain&) = delete;

  void GetMemoryProfile(dm::MemoryProfile& profile) const override;

  // What scripts use.
  bool HasColorMap() const { return !_colorMap.empty(); }
  // (0, 0, 0, 255) with a warning for a tag without colour.
  csg::Color4 GetColor(int tag) const;
  // Rebuilds the tile at the location (none is harmless) and its neighbours.
  void MarkDirty(const csg::Point3i& location);
  const csg::Point3i& GetTileSize() const { return _tileSize; }
  // Throws the terrain's bounds error when it has no tiles, after the height
  // is stored.
  void SetClipHeight(int height);
  void AddCut(const std::shared_ptr<CutBox>& box);
  void RemoveCut(const std::shared_ptr<CutBox>& box);
  const std::shared_ptr<XrayTiles>& GetXrayTiles() const { return _xrayTiles; }
  void EnableXrayMode(bool on);

  // What tiles and layers use.
  const csg::Mesh::ColorMap& GetColorMap() const { return _colorMap; }
  const std::shared_ptr<game_engine::RenderNode>& GetRootNode() const { return _terrainRoot; }
  game_engine::GeometryCreationUtils& GetGeometry() const { return *_services.process.geometry; }

  // For inspection; null when absent.
  const RenderTerrainTile* FindTile(const csg::Point3i& location) const;
  RenderTerrainLayer* FindLayer(const csg::Point3i& location);
  bool HasPendingWork() const { return !_rendererFrameTrace.Empty(); }

 private:
  using PointSet = absl::flat_hash_set<csg::Point3i, Point3iMixHash>;
  using TileCallback = std::function<void(const csg::Point3i&, RenderTerrainTile&)>;
  using LayerCallback = std::function<void(const csg::Point3i&, RenderTerrainLayer&)>;

  void AddTile(const csg::Point3i& index, const dm::SharedRegion3iBox& box);
  void RemoveTile(const csg::Point3i& index);
  void LoadColorMap(const std::string& path);
  void OnCutChanged(int id, const std::weak_ptr<CutBox>& box, const csg::Region3& region);
  void RemoveCut(int id);
  void MarkAllTilesDirty();
  void ConnectNeighbors(const csg::Point3i& location, RenderTerrainTile& tile, int direction);
  csg::Point3i GetNeighborAddress(const csg::Point3i& location, int direction) const;
  RenderTerrainLayer& GetLayer(const csg::Point3i& location);
  void ForEachTileInBounds(const csg::Cube3i& bounds, const TileCallback& callback);
  void ForEachLayerInBounds(const csg::Cube3i& bounds, const LayerCallback& callback);
  void InstallRendererFrameTrace();
  void OnRendererFrameStart();
  void UpdateDirtyClipPlanes();
  void ConnectNewTiles();
  void UpdateDirtyGeometry();
  void UpdateDirtyLayers();
  void UpdateLayer(RenderTerrainLayer& layer, const csg::Point3i& location);
  void SetLayerVisible(RenderTerrainLayer& layer, bool visible);
  std::shared_ptr<csg::Region3i> GetXrayTile(const csg::Point3i& location);

  RendererServices _services;
  std::weak_ptr<om::Entity> _entity;
  csg::Point3i _tileSize;
  std::shared_ptr<dm::MapTrace<om::BoxedTileMap>> _tilesTrace;
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<csg::Region3, 5>>> _deltaRegionTrace;
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<std::string, 5>>> _colorMapFileTrace;
  core::Guard _nodeRegistration;
  std::weak_ptr<om::Terrain> _terrain;
  std::shared_ptr<game_engine::RenderNode> _terrainRoot;
  absl::flat_hash_map<csg::Point3i, std::unique_ptr<RenderTerrainTile>, Point3iMixHash> _tiles;
  absl::flat_hash_map<csg::Point3i, std::unique_ptr<RenderTerrainLayer>, Point3iMixHash> _layers;
  PointSet _dirtyClipPlanes;
  PointSet _newTiles;
  PointSet _dirtyGeometry;
  PointSet _dirtyLayers;
  core::Guard _rendererFrameTrace;
  csg::Mesh::ColorMap _colorMap;
  // Node-stable: tiles keep references to the regions.
  std::unordered_map<int, csg::Region3i> _cuts;
  absl::flat_hash_map<int, std::shared_ptr<dm::BoxedTrace<CutBox>>> _cutTraces;
  // Traces of removed cuts, released at the next frame start: the removal
  // may run inside one of them.
  std::vector<std::shared_ptr<dm::BoxedTrace<CutBox>>> _retiredCutTraces;
  int32_t _clipHeight = 1000000000;
  bool _xrayMode = false;
  om::LocalTileMap _xrayTileRegions;
  std::shared_ptr<XrayTiles> _xrayTiles;
  std::shared_ptr<game_engine::Renderer> _renderer;
};

}  // namespace veldrin::client
