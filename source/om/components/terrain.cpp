#include "om/components/terrain.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <set>

#include "core/exception.h"
#include "core/log.h"
#include "csg/chunks.h"
#include "csg/util.h"
#include "dm/boxed_trace.h"
#include "dm/map_trace.h"
#include "om/terrain_ring_tesselator.h"
#include "resources/resource_manager.h"

namespace veldrin::om {

namespace {

constexpr double kBoundsTop = 256.0;

// A member that is an object, else an empty object: a configuration of the
// wrong shape configures nothing.
json::Node ObjectMember(const json::Node& node, const char* name) {
  if (node.GetType() != json::JSON_NODE) return json::Node();
  const json::Node* member = node.FindMember(name);
  return member && member->GetType() == json::JSON_NODE ? *member : json::Node();
}

}  // namespace

const csg::Point3i Terrain::kTileSize(32, 5, 32);
const csg::Point3i Terrain::kWaterTightTileSize(16, 16, 16);

// A replica is neither constructed nor loaded as a game: it gets its
// water-tight region here.
Terrain::Terrain() : tesselator_(std::make_shared<TerrainRingTesselator>()) {
  CreateWaterTightRegion();
}

Terrain::~Terrain() {
  // Scripts may keep the tiled regions; they must touch neither the maps
  // nor a gone terrain.
  for (const auto& tiled : {tiledTiles_, tiledInterior_, tiledMined_}) {
    if (tiled) tiled->ReleaseTileMap();
  }
  if (waterTightRegion_) waterTightRegion_->ReleaseTileMap();
}

void Terrain::ConstructObject() {
  RecordClass::ConstructObject();
  CreateWaterTightRegion();
}

void Terrain::OnLoadObject(dm::SerializationType) {
  LoadRingTesselatorConfig(*ringTesselatorConfigFile_);
  CreateWaterTightRegion();
}

void Terrain::GetContainedMemoryProfile(dm::MemoryProfile& profile) const {
  for (const TileMap* tiles : {&interiorTiles_, &minedRegionTiles_, &tiles_}) {
    for (const auto& [index, tile] : tiles->GetContainer()) {
      if (tile) tile->GetMemoryProfile(profile);
    }
  }
}

csg::Cube3 Terrain::GetBounds() const {
  if (tiles_.IsEmpty()) throw core::Exception("GetBounds is undefined when there are no tiles.");
  return *bounds_;
}

bool Terrain::IsEmpty() { return GetTiles()->IsEmpty(); }

void Terrain::AddTile(const csg::Region3& region) {
  csg::Cube3 cube = region.GetBounds();
  cube.max.y = kBoundsTop;
  // Refused before anything changes.
  GetTiles()->CheckChangeSize(region);
  if (IsEmpty()) {
    bounds_ = cube;
  } else {
    bounds_.Modify([&cube](csg::Cube3& bounds) { bounds.Grow(cube); });
  }
  deltaRegion_ = csg::Region3(cube);
  GetTiles()->AddRegion(region);
}

std::shared_ptr<Region3BoxedTiled> Terrain::GetTiles() {
  if (!tiledTiles_) {
    tiledTiles_ = std::make_shared<Region3BoxedTiled>(kTileSize, &tiles_);
    tiledTiles_->SetChangedCallback([this](const csg::Region3& region) { OnTilesChanged(region); });
  }
  return tiledTiles_;
}

std::shared_ptr<Region3BoxedTiled> Terrain::GetInteriorTiles() {
  if (!tiledInterior_)
    tiledInterior_ = std::make_shared<Region3BoxedTiled>(kTileSize, &interiorTiles_);
  return tiledInterior_;
}

std::shared_ptr<Region3BoxedTiled> Terrain::GetMinedRegion() {
  if (!tiledMined_)
    tiledMined_ = std::make_shared<Region3BoxedTiled>(kTileSize, &minedRegionTiles_);
  return tiledMined_;
}

csg::Point3 Terrain::GetPointOnTerrain(const csg::Point3& point) {
  csg::Point3 p = csg::ToFloat(csg::ToClosestInt(point));
  const csg::Cube3 bounds = GetBounds();
  if (!bounds.Contains(p)) p = bounds.GetClosestPoint(p);
  const std::shared_ptr<Region3BoxedTiled> tiles = GetTiles();
  const bool inside = tiles->Contains(p);
  const csg::Point3 step(0, inside ? 1 : -1, 0);
  // Falling through rows of the column that hold no tile goes a tile at a
  // time to the next row that has one: the bounds may be billions of voxels
  // high, the column's tiles are what the walk may cost.
  std::set<int> rows;
  bool rowsKnown = false;
  const auto lowerRowWithTile = [&](const csg::Point3i& index) {
    if (!rowsKnown) {
      tiles->ForEachTile([&](const csg::Point3i& at, const csg::Region3i&) {
        if (at.x == index.x && at.z == index.z) rows.insert(at.y);
      });
      rowsKnown = true;
    }
    const auto above = rows.lower_bound(index.y);
    return above == rows.begin() ? std::optional<int>() : std::optional<int>(*std::prev(above));
  };
  while (bounds.Contains(p) && tiles->Contains(p) == inside) {
    const csg::Point3i index = csg::GetChunkIndex(csg::ToInt(p), kTileSize);
    if (inside || tiles->FindTile(index)) {
      p = p + step;
      continue;
    }
    const std::optional<int> row = lowerRowWithTile(index);
    // The top voxel of that row, or below the bounds when there is none.
    p.y = row ? static_cast<double>((static_cast<int64_t>(*row) + 1) * kTileSize.y - 1)
              : bounds.min.y - 1;
  }
  // Fallen onto the first solid voxel: the free one is above it.
  if (!inside) p = p + csg::Point3(0, 1, 0);
  return p;
}

json::Node Terrain::GetBlockTypes() {
  if (blockTypes_.GetSize() == 0) {
    res::ResourceManager::GetInstance().LookupJson(
        *blockTypesConfigFile_,
        [this](const json::Node& file) { blockTypes_ = ObjectMember(file, "block_types"); });
  }
  return blockTypes_;
}

void Terrain::SetGenerationFile(const std::string& path) {
  // A path that fails stays out of the saved field, or every later load
  // would fail on it too.
  LoadRingTesselatorConfig(path);
  ringTesselatorConfigFile_ = path;
}

std::shared_ptr<dm::BoxedTrace<dm::Boxed<csg::Region3, 5>>> Terrain::TraceDeltaRegion(
    const char* reason, int category) {
  return deltaRegion_.TraceChanges(reason, category);
}

std::shared_ptr<dm::BoxedTrace<dm::Boxed<std::string, 5>>> Terrain::TraceRingTesselatorConfigFile(
    const char* reason, int category) {
  return ringTesselatorConfigFile_.TraceChanges(reason, category);
}

std::shared_ptr<dm::MapTrace<Terrain::TileMap>> Terrain::TraceTiles(const char* reason,
                                                                    int category) {
  return tiles_.TraceChanges(reason, category);
}

void Terrain::OnTilesChanged(const csg::Region3& region) {
  LOG(simulation.terrain, 8) << "Delta region contains " << deltaRegion_->GetContents().size()
                             << " cubes";
  deltaRegion_ = region;
}

void Terrain::LoadRingTesselatorConfig(const std::string& path) {
  if (path.empty()) return;
  json::Node ringTesselation;
  res::ResourceManager::GetInstance().LookupJson(path, [&](const json::Node& file) {
    ringTesselation = ObjectMember(file, "ring_tesselation");
  });
  // Configured aside: a file naming an unknown block type leaves the
  // tesselator as it was.
  TerrainRingTesselator configured;
  configured.Configure(GetBlockTypes(), ringTesselation);
  *tesselator_ = std::move(configured);
}

void Terrain::CreateWaterTightRegion() {
  waterTightRegion_ = std::make_shared<Region3Tiled>(kWaterTightTileSize, &waterTightTiles_);
}

std::ostream& operator<<(std::ostream& out, const Terrain&) { return out << "[Terrain]"; }

}  // namespace veldrin::om
