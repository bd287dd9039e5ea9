/*
 * Keeps the voxel terrain of one entity drawn. Traces on the terrain mirror its tiles into _tiles,
 * and the tiles' geometry is gathered into the larger layers, which are what gets meshed. Tile
 * changes, cuts, clip height and x-ray mode fill dirty sets; the first mark installs a frame-start
 * callback, and OnRendererFrameStart then works through clip planes, connections, geometry and
 * layers in that order. Tiles and layers are keyed by their lowest corner in voxels, not by index.
 * Neighbouring tiles hold pointers to each other's clip planes, so a tile must be disconnected
 * before it is destroyed.
 */
#include "client/renderer/render_terrain.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "client/renderer/render_terrain_layer.h"
#include "client/renderer/render_terrain_tile.h"
#include "core/assert.h"
#include "core/log.h"
#include "dm/boxed_trace.h"
#include "dm/map_trace.h"
#include "game_engine/game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "game_engine/renderer.h"
#include "lib/json/node.h"
#include "lib/lua/csg_arguments.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::client {

namespace {

constexpr int kTraceCategory = 2;

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 16 gives 0 with
// remainder -1, so the result is -1, while 17 / 16 stays 1. The size must be positive.
int64_t FloorDiv(int64_t value, int64_t size) {
  const int64_t q = value / size;
  return (value % size != 0 && value < 0) ? q - 1 : q;
}

// The index cover of a box: floor(min / size) up to, not including,
// floor((max + size - 1) / size), in 64 bits so that no script's bounds
// overflow it.
struct IndexCover {
  int64_t min[3];
  int64_t max[3];

  // With size 16, a box from -1 to 17 covers indices -1 up to, not including, (17 + 15) / 16 = 2.
  // A box ending at 16 stops at index 1, since its max is exclusive.
  IndexCover(const csg::Cube3i& box, const csg::Point3i& size) {
    for (int axis = 0; axis < 3; ++axis) {
      min[axis] = FloorDiv(box.min[axis], size[axis]);
      max[axis] = FloorDiv(int64_t(box.max[axis]) + size[axis] - 1, size[axis]);
    }
  }
  // Saturates well above any container's size.
  double Count() const {
    // Counted in double because the product of three wide extents could overflow an integer. An
    // inverted axis counts as 0, which makes the whole cover empty.
    double count = 1;
    for (int axis = 0; axis < 3; ++axis)
      count *= double(std::max<int64_t>(0, max[axis] - min[axis]));
    return count;
  }
  bool Contains(const csg::Point3i& index) const {
    for (int axis = 0; axis < 3; ++axis) {
      if (index[axis] < min[axis] || index[axis] >= max[axis]) return false;
    }
    return true;
  }
};

// Walks the cover, z fastest, then x, then y, or the existing entries when
// there are fewer of them than the cover holds.
template <typename Map, typename Callback>
void ForEachInCover(Map& map, const csg::Cube3i& box, const csg::Point3i& size,
                    const Callback& callback) {
  const IndexCover cover(box, size);
  // Bounds can be huge while few entries exist, so the cost is limited to the smaller of the two.
  // The walking order holds for the cover only; this branch follows the map's own order.
  if (cover.Count() > double(map.size())) {
    std::vector<csg::Point3i> locations;
    for (const auto& [location, entry] : map) {
      // Plain division is exact here because keys are multiples of the size: -32 / 16 is -2 with
      // nothing to round.
      const csg::Point3i index(int(location.x / size.x), int(location.y / size.y),
                               int(location.z / size.z));
      if (cover.Contains(index)) locations.push_back(location);
    }
    // The locations were copied first and are looked up again one by one, so a callback may change
    // the map without breaking the iteration.
    for (const csg::Point3i& location : locations) {
      const auto found = map.find(location);
      if (found != map.end()) callback(location, *found->second);
    }
    return;
  }
  for (int64_t y = cover.min[1]; y < cover.max[1]; ++y) {
    for (int64_t x = cover.min[0]; x < cover.max[0]; ++x) {
      for (int64_t z = cover.min[2]; z < cover.max[2]; ++z) {
        const csg::Point3i location(int(x * size.x), int(y * size.y), int(z * size.z));
        const auto found = map.find(location);
        if (found != map.end()) callback(location, *found->second);
      }
    }
  }
}

csg::Cube3i BoundsOf(const csg::Region3i& region) { return region.GetBounds(); }

// A region no int range holds is left out, as if empty: saturated, its cells
// would cut away terrain it never covered.
csg::Region3i CutCells(int id, const csg::Region3& region) {
  try {
    return lua::ToIntArgument(region, "a terrain cut");
  } catch (const std::invalid_argument& e) {
    LOG(renderer.terrain, 1) << "cut for region " << id << " left out: " << e.what();
    return csg::Region3i();
  }
}

}  // namespace

RenderTerrain::RenderTerrain(const std::shared_ptr<game_engine::RenderNode>& entityNode,
                             const std::shared_ptr<om::Entity>& entity,
                             const std::shared_ptr<om::Terrain>& terrain, RendererServices services)
    : _services(std::move(services)),
      _entity(entity),
      _tileSize(om::Terrain::kTileSize),
      _terrain(terrain) {
  // Set before the traces below, as the delta callback marks lights through it.
  _renderer = _services.process.engine->GetRenderer();
  _terrainRoot = entityNode->AddGroupNode("terrain root node");
  if (_services.registerRenderNodeEntity)
    _nodeRegistration = _services.registerRenderNodeEntity(_terrainRoot, entity);

  _colorMapFileTrace =
      terrain->TraceRingTesselatorConfigFile("RenderTerrain generation file trace", kTraceCategory)
          ->OnChanged([this](const std::string& path) { LoadColorMap(path); });
  // Replays the current path, so the colours are loaded now and not only after the next change of
  // the path.
  _colorMapFileTrace->PushObjectState();

  // Only lights are marked here; tile geometry is driven by the tiles trace. No state is pushed,
  // so terrain that already exists marks nothing.
  _deltaRegionTrace = terrain->TraceDeltaRegion("RenderTerrain deltas", kTraceCategory)
                          ->OnChanged([this](const csg::Region3& region) {
                            for (const csg::Cube3& box : region.GetContents())
                              _renderer->MarkLightsDirty(box);
                          });

  _tilesTrace = terrain->TraceTiles("RenderTerrain tiles", kTraceCategory);
  _tilesTrace
      ->OnAdded([this](const csg::Point3i& index, const dm::SharedRegion3iBox& box) {
        AddTile(index, box);
      })
      ->OnRemoved([this](const csg::Point3i& index) { RemoveTile(index); });
  // Delivers the tiles that already exist through AddTile. That only queues work for the frame
  // start, so _xrayTiles can still be created after it.
  _tilesTrace->PushObjectState();

  _xrayTiles = std::make_shared<XrayTiles>(_tileSize, &_xrayTileRegions);
}

RenderTerrain::~RenderTerrain() {
  // Tiles and layers were built with a reference to this object, so they go while its other
  // members still exist.
  _tiles.clear();
  _layers.clear();
  // XrayTiles was given the address of _xrayTileRegions and is shared, so it has to let go of the
  // map before this object's members die.
  _xrayTiles->ReleaseTileMap();
}

void RenderTerrain::GetMemoryProfile(dm::MemoryProfile& profile) const {
  // Rough per-container costs, not measured ones: 10 entries in 16 buckets add 10 * 64 + 16 * 16 =
  // 896 bytes. Tiles and layers add their own estimates below.
  constexpr size_t kPerBucket = 16;
  constexpr size_t kPerEntry = 64;
  size_t bytes = sizeof(*this);
  const size_t entries = _tiles.size() + _layers.size() + _dirtyClipPlanes.size() +
                         _newTiles.size() + _dirtyGeometry.size() + _dirtyLayers.size() +
                         _colorMap.size() + _cuts.size() + _cutTraces.size() +
                         _xrayTileRegions.size();
  const size_t buckets = _tiles.capacity() + _layers.capacity() + _dirtyClipPlanes.capacity() +
                         _newTiles.capacity() + _dirtyGeometry.capacity() +
                         _dirtyLayers.capacity() + _colorMap.bucket_count() + _cuts.bucket_count() +
                         _cutTraces.capacity() + _xrayTileRegions.bucket_count();
  bytes += entries * kPerEntry + buckets * kPerBucket;
  for (const auto& [location, tile] : _tiles) bytes += tile->GetMemoryEstimate();
  for (const auto& [location, layer] : _layers) bytes += layer->GetMemoryEstimate();
  profile["RenderTerrain"][this] = bytes;
}

// A tag without a mapping is logged and drawn opaque black, so a gap in the palette does not stop
// meshing.
csg::Color4 RenderTerrain::GetColor(int tag) const {
  const auto found = _colorMap.find(tag);
  if (found != _colorMap.end()) return found->second;
  LOG(renderer.terrain, 3) << "No color mapped for tag " << tag;
  return csg::Color4(0, 0, 0, 255);
}

// Takes a tile's corner in voxels, not its index. The pointer stays good until that tile is
// removed, since the map holds tiles by unique_ptr and growing it does not move them.
const RenderTerrainTile* RenderTerrain::FindTile(const csg::Point3i& location) const {
  const auto found = _tiles.find(location);
  return found == _tiles.end() ? nullptr : found->second.get();
}

// Unlike GetLayer, this creates nothing and returns null for a layer that does not exist yet.
RenderTerrainLayer* RenderTerrain::FindLayer(const csg::Point3i& location) {
  const auto found = _layers.find(location);
  return found == _layers.end() ? nullptr : found->second.get();
}

void RenderTerrain::AddTile(const csg::Point3i& index, const dm::SharedRegion3iBox& box) {
  const csg::Point3i location(index.x * _tileSize.x, index.y * _tileSize.y, index.z * _tileSize.z);
  // The server replaced or emptied the entry: the old tile goes first.
  if (_tiles.contains(location)) RemoveTile(index);
  if (!box) {
    LOG(renderer.terrain, 3) << "(tile @ " << location << ") "
                             << "tile without a region ignored";
    return;
  }
  // The tile is only registered here. Its links to neighbours wait in _newTiles for
  // ConnectNewTiles, so tiles that arrive in one batch can be added in any order.
  _tiles.emplace(location, std::make_unique<RenderTerrainTile>(*this, location, box));
  _newTiles.insert(location);
  MarkDirty(location);
}

void RenderTerrain::RemoveTile(const csg::Point3i& index) {
  const csg::Point3i location(index.x * _tileSize.x, index.y * _tileSize.y, index.z * _tileSize.z);
  const auto found = _tiles.find(location);
  if (found == _tiles.end()) return;
  // Each neighbour may hold a pointer to one of this tile's clip planes. It is nulled on the side
  // facing this tile before the erase, or the next UpdateGeometry could read freed memory.
  for (int direction = 0; direction < kTerrainDirections; ++direction) {
    const auto neighbor = _tiles.find(GetNeighborAddress(location, direction));
    if (neighbor != _tiles.end())
      neighbor->second->SetNeighborPlane(GetOppositeDirection(direction), nullptr);
  }
  _tiles.erase(found);
  _newTiles.erase(location);
  // The marks outlive the tile: its own entries are skipped as not found, while the neighbours
  // rebuild the faces it covered and the layer is gathered again without it.
  MarkDirty(location);
}

// Joins two tables by block name: a colour under "grass" in the spring palette and a tag of 300
// for "grass" in the block types give colorMap[300]. An empty path keeps the current map.
void RenderTerrain::LoadColorMap(const std::string& path) {
  if (path.empty()) return;
  _services.process.resources->TryLookupJson(path, [this](const json::Node& document) {
    const json::Node palettes = document.Get<json::Node>("palettes", json::Node());
    const json::Node spring = palettes.Get<json::Node>("spring", json::Node());
    const auto terrain = _terrain.lock();
    if (!terrain) return;
    const json::Node blockTypes = terrain->GetBlockTypes();
    csg::Mesh::ColorMap colorMap;
    for (const json::Node& member : spring) {
      int tag = 0;
      if (const json::Node* type = blockTypes.FindMember(member.GetName())) {
        if (const json::Node* tagNode = type->FindMember("tag")) tag = tagNode->As<int>(0);
      }
      // Zero stands for a name without a block type or tag, so tag 0 itself is never mapped.
      if (tag == 0) continue;
      colorMap[tag] = csg::Color4::FromString(member.As<std::string>());
    }
    // Assigned in place: meshes hold the map by reference.
    _colorMap = std::move(colorMap);
  });
}

// A tile's geometry depends on the planes of its neighbours, so they are rebuilt too, along with
// their layers, which may differ from this one at a border. Their own clip planes do not depend on
// this tile and are left alone. Locations without a tile are harmless, and the sets absorb
// repeats.
void RenderTerrain::MarkDirty(const csg::Point3i& location) {
  _dirtyGeometry.insert(location);
  _dirtyClipPlanes.insert(location);
  _dirtyLayers.insert(GetLayerLocation(location));
  for (int direction = 0; direction < kTerrainDirections; ++direction) {
    const csg::Point3i neighbor = GetNeighborAddress(location, direction);
    _dirtyGeometry.insert(neighbor);
    _dirtyLayers.insert(GetLayerLocation(neighbor));
  }
  InstallRendererFrameTrace();
}

// Neighbours need no marks of their own here, because each existing tile is marked.
void RenderTerrain::MarkAllTilesDirty() {
  for (const auto& [location, tile] : _tiles) {
    _dirtyGeometry.insert(location);
    _dirtyClipPlanes.insert(location);
    _dirtyLayers.insert(GetLayerLocation(location));
  }
  InstallRendererFrameTrace();
}

// However many marks are made before a frame, one callback is installed; it stays until
// OnRendererFrameStart clears the guard.
void RenderTerrain::InstallRendererFrameTrace() {
  if (_rendererFrameTrace.Empty())
    _rendererFrameTrace = _services.onRenderFrameStart([this] { OnRendererFrameStart(); });
  ASSERT(!_rendererFrameTrace.Empty());
}

void RenderTerrain::OnRendererFrameStart() {
  // The order matters: new clip planes can add tiles to the dirty geometry, geometry reads the
  // planes that were just connected, and layers gather the finished geometry.
  UpdateDirtyClipPlanes();
  ConnectNewTiles();
  UpdateDirtyGeometry();
  UpdateDirtyLayers();
  // Traces parked by RemoveCut are released here, outside their own callbacks.
  _retiredCutTraces.clear();
  // Emptying the guard lets the next mark install a new callback; without it later changes would
  // find a stale one.
  _rendererFrameTrace.Clear();
}

// Null means that x-ray mode is off. The tile map is asked by index, so the voxel location is
// divided back, which is exact for tile corners.
std::shared_ptr<csg::Region3i> RenderTerrain::GetXrayTile(const csg::Point3i& location) {
  if (!_xrayMode) return nullptr;
  return _xrayTiles->GetTile(
      csg::Point3i(location.x / _tileSize.x, location.y / _tileSize.y, location.z / _tileSize.z));
}

void RenderTerrain::UpdateDirtyClipPlanes() {
  for (const csg::Point3i& location : _dirtyClipPlanes) {
    const auto found = _tiles.find(location);
    if (found == _tiles.end()) continue;
    // Bit d of the result tells that the plane facing direction d changed, so a result of 5 (bits
    // 0 and 2) rebuilds the neighbours in directions 0 and 2. Their layers were already marked
    // when this tile was.
    const uint32_t changed = found->second->UpdateClipPlanes(_clipHeight, GetXrayTile(location));
    for (int direction = 0; direction < kTerrainDirections; ++direction) {
      if (changed & (1u << direction))
        _dirtyGeometry.insert(GetNeighborAddress(location, direction));
    }
  }
  _dirtyClipPlanes.clear();
}

void RenderTerrain::ConnectNewTiles() {
  // A tile may have been removed again since it was queued, hence the lookup. Two new tiles side
  // by side are connected twice, with the same pointers.
  for (const csg::Point3i& location : _newTiles) {
    const auto found = _tiles.find(location);
    if (found == _tiles.end()) continue;
    for (int direction = 0; direction < kTerrainDirections; ++direction)
      ConnectNeighbors(location, *found->second, direction);
  }
  _newTiles.clear();
}

void RenderTerrain::UpdateDirtyGeometry() {
  for (const csg::Point3i& location : _dirtyGeometry) {
    const auto found = _tiles.find(location);
    if (found != _tiles.end()) found->second->UpdateGeometry(_clipHeight, GetXrayTile(location));
  }
  _dirtyGeometry.clear();
}

void RenderTerrain::UpdateDirtyLayers() {
  // GetLayer creates a missing layer, even where only a neighbour's location was marked. A layer
  // whose tiles are all gone stays in _layers and is simply meshed from nothing.
  for (const csg::Point3i& location : _dirtyLayers) UpdateLayer(GetLayer(location), location);
  _dirtyLayers.clear();
}

void RenderTerrain::ConnectNeighbors(const csg::Point3i& location, RenderTerrainTile& tile,
                                     int direction) {
  ASSERT(direction >= 0 && direction < csg::RegionTools3::NUM_PLANES);
  const auto found = _tiles.find(GetNeighborAddress(location, direction));
  // Nothing to link yet: a neighbour that arrives later makes the connection from its side, as
  // both directions are set below.
  if (found == _tiles.end()) return;
  RenderTerrainTile& neighbor = *found->second;
  const int opposite = GetOppositeDirection(direction);
  tile.SetNeighborPlane(direction, &neighbor.GetClipPlane(opposite));
  neighbor.SetNeighborPlane(opposite, &tile.GetClipPlane(direction));
}

csg::Point3i RenderTerrain::GetNeighborAddress(const csg::Point3i& location, int direction) const {
  ASSERT(direction >= 0 && direction < csg::RegionTools3::NUM_PLANES);
  return location + GetNeighborOffset(direction);
}

RenderTerrainLayer& RenderTerrain::GetLayer(const csg::Point3i& location) {
  auto& layer = _layers[location];
  // The lookup above inserts a null entry for a new location, which is filled before it is
  // dereferenced.
  if (!layer) layer = std::make_unique<RenderTerrainLayer>(*this, location);
  return *layer;
}

void RenderTerrain::UpdateLayer(RenderTerrainLayer& layer, const csg::Point3i& location) {
  layer.Clear();
  const csg::Point3i& size = GetTerrainLayerSize();
  // Steps from tile corner to tile corner, which finds tiles only if the layer's location is
  // itself a multiple of the tile size.
  for (int y = location.y; y < location.y + size.y; y += _tileSize.y) {
    for (int x = location.x; x < location.x + size.x; x += _tileSize.x) {
      for (int z = location.z; z < location.z + size.z; z += _tileSize.z) {
        const auto found = _tiles.find(csg::Point3i(x, y, z));
        if (found == _tiles.end()) continue;
        for (int direction = 0; direction < kTerrainDirections; ++direction)
          layer.AddGeometry(direction, found->second->GetGeometry(direction));
      }
    }
  }
  layer.Mesh();
  // Applied after each meshing, when the layer may have a node. A layer is shown if its base lies
  // below the clip height: with a base of 40, height 40 hides it and 41 shows it.
  SetLayerVisible(layer, location.y < _clipHeight);
}

void RenderTerrain::SetLayerVisible(RenderTerrainLayer& layer, bool visible) {
  // A layer can be without a node, and then there is nothing to switch.
  if (layer.GetNode()) layer.GetNode()->SetVisible(visible);
}

void RenderTerrain::ForEachTileInBounds(const csg::Cube3i& bounds, const TileCallback& callback) {
  ForEachInCover(_tiles, bounds, _tileSize, callback);
}

void RenderTerrain::ForEachLayerInBounds(const csg::Cube3i& bounds, const LayerCallback& callback) {
  ForEachInCover(_layers, bounds, GetTerrainLayerSize(), callback);
}

void RenderTerrain::SetClipHeight(int height) {
  if (height == _clipHeight) return;
  const int old = _clipHeight;
  // Stored before the walks below, whose layer callback reads it. If the terrain is gone, the new
  // height is still kept.
  _clipHeight = height;
  const auto terrain = _terrain.lock();
  if (!terrain) return;
  const csg::Cube3 bounds = terrain->GetBounds();
  csg::Cube3i box = csg::ToInt(bounds);
  // Starts one voxel below the lower height, so that a tile ending exactly there is included:
  // going from 20 to 32 starts at 19. The subtraction is done in 64 bits and clamped, as INT_MIN -
  // 1 would overflow.
  box.min.y = int(std::max<int64_t>(INT_MIN, int64_t(std::min(old, height)) - 1));
  box.max.y = int(std::trunc(bounds.max.y));
  ForEachTileInBounds(
      box, [this](const csg::Point3i& location, RenderTerrainTile&) { MarkDirty(location); });
  // Layer visibility switches at once, while the tiles marked above get their new geometry at the
  // next frame start.
  ForEachLayerInBounds(box, [this](const csg::Point3i& location, RenderTerrainLayer& layer) {
    SetLayerVisible(layer, location.y < _clipHeight);
  });
}

void RenderTerrain::EnableXrayMode(bool on) {
  if (on == _xrayMode) return;
  _xrayMode = on;
  MarkAllTilesDirty();
}

void RenderTerrain::AddCut(const std::shared_ptr<CutBox>& box) {
  const int id = int(box->GetObjectId());
  // A region that is already cut is ignored, so it is never traced twice.
  if (_cuts.count(id)) return;
  LOG(renderer.terrain, 5) << "adding cut for region " << id;
  // The push below stores the region's cells through OnCutChanged.
  _cuts[id] = csg::Region3i();
  // The callback holds the box weakly; a strong pointer would let the trace keep its own region
  // alive.
  const std::weak_ptr<CutBox> weak = box;
  auto trace = box->TraceChanges("cut region change", kTraceCategory);
  trace->OnChanged([this, id, weak](const csg::Region3& region) { OnCutChanged(id, weak, region); })
      ->OnDestroyed([this, id] {
        LOG(renderer.terrain, 5) << "cut region " << id << "  destroyed!  removing cut";
        RemoveCut(id);
      });
  _cutTraces[id] = trace;
  trace->PushObjectState();
}

void RenderTerrain::RemoveCut(const std::shared_ptr<CutBox>& box) {
  RemoveCut(int(box->GetObjectId()));
}

void RenderTerrain::OnCutChanged(int id, const std::weak_ptr<CutBox>& box,
                                 const csg::Region3& region) {
  const csg::Cube3 bounds = region.GetBounds();
  LOG(renderer.terrain, 5) << "cut for region " << id << " changed (bounds:"
                           << "(" << bounds.min << " - " << bounds.max << ")"
                           << ")";
  // A change can still be delivered for a region that no longer exists; the stored cut is then
  // left as it is.
  if (box.expired()) {
    LOG(renderer.terrain, 5) << "but cut region has been freed!  ignoring";
    return;
  }
  const auto cut = _cuts.find(id);
  if (cut == _cuts.end()) return;
  // The old cells are taken out first, while their bounds are still known. If a cut moves from x
  // 0..16 to 32..48 with 16-wide tiles, tile 0 loses it here and tile 2 gains it below, and both
  // are marked dirty.
  ForEachTileInBounds(BoundsOf(cut->second),
                      [this, id](const csg::Point3i& location, RenderTerrainTile& tile) {
                        tile.RemoveCut(id);
                        MarkDirty(location);
                      });
  cut->second = CutCells(id, region);
  const csg::Region3i& stored = cut->second;
  ForEachTileInBounds(BoundsOf(stored),
                      [this, id, &stored](const csg::Point3i& location, RenderTerrainTile& tile) {
                        tile.AddCut(id, stored);
                        MarkDirty(location);
                      });
}

// Reached from callers and from the region's destruction, so it works by id alone and a second
// call for the same id does nothing.
void RenderTerrain::RemoveCut(int id) {
  const auto cut = _cuts.find(id);
  if (cut == _cuts.end()) return;
  LOG(renderer.terrain, 5) << "removing cut for region " << id;
  const auto trace = _cutTraces.find(id);
  if (trace != _cutTraces.end()) {
    // The trace may be the one calling: it is released at the next frame.
    _retiredCutTraces.push_back(std::move(trace->second));
    _cutTraces.erase(trace);
  }
  // The stored cells tell which tiles have the cut, so the entry is erased only after this walk.
  ForEachTileInBounds(BoundsOf(cut->second),
                      [this, id](const csg::Point3i& location, RenderTerrainTile& tile) {
                        tile.RemoveCut(id);
                        MarkDirty(location);
                      });
  _cuts.erase(cut);
}

}  // namespace veldrin::client
