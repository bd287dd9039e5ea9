#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/region_boxes.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// The world's voxels, in tiles of regions, and what has changed of them.
class Terrain : public RecordClass<Terrain, Component> {
 public:
  using TileMap = dm::Map<csg::Point3i, dm::SharedRegion3iBox, csg::Point3i::Hash>;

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
  dm::Boxed<std::string, 5> blockTypesConfigFile_;
  dm::Boxed<csg::Cube3, 5> bounds_;
  dm::Boxed<csg::Region3, 5> deltaRegion_;
  TileMap interiorTiles_;
  TileMap minedRegionTiles_;
  dm::Boxed<std::string, 5> ringTesselatorConfigFile_;
  TileMap tiles_;
  dm::Boxed<csg::Region3, 5> waterTightRegionDelta_;
};

}  // namespace veldrin::om
