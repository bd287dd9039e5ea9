#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/region_boxes.h"
#include "lib/json/node.h"
#include "om/components/component.h"
#include "om/components/record_class.h"
#include "om/tiled_region.h"

namespace veldrin::dm {
template <typename M>
class MapTrace;
template <typename M>
class BoxedTrace;
}  // namespace veldrin::dm

namespace veldrin::om {

class TerrainRingTesselator;

// The world's voxels, in tiles of regions, and what has changed of them.
// The scripts build it; it has no JSON form. On the root entity.
class Terrain : public RecordClass<Terrain, Component> {
 public:
  using TileMap = BoxedTileMap;
  // The tiles of the three tile maps: 32 x 5 x 32 voxels.
  static const csg::Point3i kTileSize;
  // The water-tight region's tiles match the navigation grid's.
  static const csg::Point3i kWaterTightTileSize;

  Terrain();
  ~Terrain() override;

  // The fields, then a fresh water-tight region.
  void ConstructObject() override;
  // The tesselator configured from the saved files, and a fresh water-tight
  // region. A bad file fails the load that called this.
  void OnLoadObject(dm::SerializationType type) override;
  // Every tile of the interior, the mined region and the terrain.
  void GetContainedMemoryProfile(dm::MemoryProfile& profile) const override;

  // The union of every added region's bounds, each topped at y = 256.
  // Throws core::Exception while there are no tiles.
  csg::Cube3 GetBounds() const;
  bool IsEmpty();
  void AddTile(const csg::Region3& region);
  // The tiled regions over the three tile maps, made on first use; a change
  // through GetTiles becomes the delta region.
  std::shared_ptr<Region3BoxedTiled> GetTiles();
  std::shared_ptr<Region3BoxedTiled> GetInteriorTiles();
  std::shared_ptr<Region3BoxedTiled> GetMinedRegion();
  // Neither saved nor replicated: empty after every load, until the
  // simulation fills it again.
  std::shared_ptr<Region3Tiled> GetWaterTightRegion() const { return waterTightRegion_; }
  // Written by the simulation only.
  dm::Boxed<csg::Region3, 5>& GetWaterTightRegionDelta() { return waterTightRegionDelta_; }
  // The first free voxel above the terrain surface in the point's column.
  csg::Point3 GetPointOnTerrain(const csg::Point3& point);
  std::shared_ptr<TerrainRingTesselator> GetTerrainRingTesselator() const { return tesselator_; }
  // The "block_types" of the block types file, read once.
  json::Node GetBlockTypes();
  // Configures the tesselator from the generation file; the path is kept
  // only when that succeeded.
  void SetGenerationFile(const std::string& path);

  const std::string& GetBlockTypesConfigFile() const { return *blockTypesConfigFile_; }
  void SetBlockTypesConfigFile(const std::string& path) { blockTypesConfigFile_ = path; }
  const std::string& GetRingTesselatorConfigFile() const { return *ringTesselatorConfigFile_; }

  const TileMap& GetTileMap() const { return tiles_; }
  // The trace of "tiles" that the navigation grid's terrain tracker keeps.
  std::shared_ptr<dm::MapTrace<TileMap>> TraceTiles(const char* reason, int category);
  // The traces the terrain renderer follows.
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<csg::Region3, 5>>> TraceDeltaRegion(const char* reason,
                                                                               int category);
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<std::string, 5>>> TraceRingTesselatorConfigFile(
      const char* reason, int category);

  static constexpr const char* kClassName = "terrain";
  static constexpr int kObjectType = 1014;
  static constexpr const char* kMemoryKey = "Terrain";
  static auto Fields() {
    return std::make_tuple(
        FieldRow("block_types_config_file", &Terrain::blockTypesConfigFile_),
        FieldRow("bounds", &Terrain::bounds_), FieldRow("delta_region", &Terrain::deltaRegion_),
        FieldRow("interior_tiles", &Terrain::interiorTiles_),
        FieldRow("mined_region_tiles", &Terrain::minedRegionTiles_),
        FieldRow("ring_tesselator_config_file", &Terrain::ringTesselatorConfigFile_),
        FieldRow("tiles", &Terrain::tiles_),
        FieldRow("water_tight_region_delta", &Terrain::waterTightRegionDelta_));
  }

 private:
  void OnTilesChanged(const csg::Region3& region);
  void LoadRingTesselatorConfig(const std::string& path);
  void CreateWaterTightRegion();

  dm::Boxed<std::string, 5> blockTypesConfigFile_;
  dm::Boxed<csg::Cube3, 5> bounds_;
  dm::Boxed<csg::Region3, 5> deltaRegion_;
  TileMap interiorTiles_;
  TileMap minedRegionTiles_;
  dm::Boxed<std::string, 5> ringTesselatorConfigFile_;
  TileMap tiles_;
  dm::Boxed<csg::Region3, 5> waterTightRegionDelta_;

  std::shared_ptr<Region3BoxedTiled> tiledTiles_;
  std::shared_ptr<Region3BoxedTiled> tiledInterior_;
  std::shared_ptr<Region3BoxedTiled> tiledMined_;
  const std::shared_ptr<TerrainRingTesselator> tesselator_;
  json::Node blockTypes_;
  LocalTileMap waterTightTiles_;
  std::shared_ptr<Region3Tiled> waterTightRegion_;
  [[no_unique_address]] DestructionLine<Terrain> destructionLine_;
};

// "[Terrain]".
std::ostream& operator<<(std::ostream& out, const Terrain& terrain);

}  // namespace veldrin::om
