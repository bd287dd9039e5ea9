/*
 * Turns the region of one terrain tile into face lists, after applying x-ray, cuts and the clip
 * height. UpdateClipPlanes records where the clipped region touches each of the tile's sides, and
 * UpdateGeometry subtracts the planes linked from neighbours so that covered border faces vanish.
 * The planes of a tile and its neighbours must therefore be current before UpdateGeometry runs. A
 * change of the region only marks the location dirty in the owning renderer; nothing is rebuilt
 * inside the callback.
 */
#include "client/renderer/render_terrain_tile.h"

#include <atomic>
#include <ostream>

#include "client/renderer/render_terrain.h"
#include "core/assert.h"
#include "core/log.h"
#include "dm/boxed_trace.h"

namespace veldrin::client {

namespace {

std::atomic<int64_t> sTotalRenderTerrainTileCount{0};
std::atomic<int64_t> sTileCountLogThreshold{100};

const char* const kAxisNames[] = {"x", "y", "z"};

template <typename S, int D>
struct BoxText {
  // Held by reference, so a BoxText must not outlive the box it prints; it is meant for use within
  // one log statement.
  const csg::Cube<S, D>& box;
};
template <typename S, int D>
std::ostream& operator<<(std::ostream& out, const BoxText<S, D>& text) {
  return out << "(" << text.box.min << " - " << text.box.max << ")";
}
template <typename S, int D>
BoxText<S, D> Text(const csg::Cube<S, D>& box) {
  return {box};
}

void CheckDirection(int direction) {
  ASSERT(direction >= 0 && direction < csg::RegionTools3::NUM_PLANES);
}

// GetClippedRegion returns a reference, so its empty result needs an object that outlives the
// call.
const csg::Region3i& EmptyRegion() {
  static const csg::Region3i kEmpty;
  return kEmpty;
}

}  // namespace

#define TILE_LOG(level) LOG(renderer.terrain, level) << "(tile @ " << _location << ") "

RenderTerrainTile::RenderTerrainTile(RenderTerrain& renderTerrain, const csg::Point3i& location,
                                     std::weak_ptr<dm::Region3iBox> region)
    : _renderTerrain(renderTerrain), _location(location), _region(std::move(region)) {
  if (const auto box = _region.lock()) {
    RenderTerrain* owner = &_renderTerrain;
    // The callback captures the owner and a copy of the location instead of this, so it never
    // reads the tile.
    const csg::Point3i at = _location;
    _regionTrace =
        box->TraceChanges("RenderTerrainTile", 2)->OnChanged([owner, at](const csg::Region3i&) {
          owner->MarkDirty(at);
        });
  }
  const int64_t count = ++sTotalRenderTerrainTileCount;
  // Logs once per hundred additional live tiles: the 101st raises the threshold to 200, and the
  // next message comes at 201.
  int64_t threshold = sTileCountLogThreshold.load();
  if (count > threshold) {
    sTileCountLogThreshold = threshold + 100;
    TILE_LOG(9) << " sTotalRenderTerrainTileCount: " << count
                << " size per tile:" << sizeof(RenderTerrainTile);
  }
}

RenderTerrainTile::~RenderTerrainTile() {
  --sTotalRenderTerrainTileCount;
  TILE_LOG(5) << "destroying tile";
}

int64_t RenderTerrainTile::GetTotalCount() { return sTotalRenderTerrainTileCount; }

const csg::Region2i& RenderTerrainTile::GetClipPlane(int direction) const {
  CheckDirection(direction);
  return _clipPlanes[direction];
}

const FaceList& RenderTerrainTile::GetGeometry(int direction) const {
  CheckDirection(direction);
  return _geometry[direction];
}

// Keeps the address, not a copy. The neighbour refills its plane in place, so the link stays
// current, but it must be set to null before that neighbour is destroyed.
void RenderTerrainTile::SetNeighborPlane(int direction, const csg::Region2i* plane) {
  CheckDirection(direction);
  if (plane) {
    TILE_LOG(9) << "setting neighbor plane " << GetDirectionName(direction) << " to "
                << Text(plane->GetBounds());
  }
  _neighborPlanes[direction] = plane;
}

// The map is allocated at the first cut. A second call with the same id keeps the first pointer,
// and the region must stay at its address until RemoveCut.
void RenderTerrainTile::AddCut(int id, const csg::Region3i& region) {
  if (!_cuts) _cuts = std::make_unique<std::unordered_map<int, const csg::Region3i*>>();
  _cuts->emplace(id, &region);
}

void RenderTerrainTile::RemoveCut(int id) {
  if (_cuts) _cuts->erase(id);
}

// Applies x-ray first, then cuts, then the clip height, working on a copy so that the box's own
// region stays unchanged. The result may refer to `work`, which the caller must keep alive while
// using it.
const csg::Region3i& RenderTerrainTile::GetClippedRegion(int clipHeight,
                                                         const std::shared_ptr<csg::Region3i>& xray,
                                                         csg::Region3i& work,
                                                         csg::Region2i& cap) const {
  const auto box = _region.lock();
  if (!box || _location.y >= clipHeight) return EmptyRegion();
  const csg::Point3i& size = GetTerrainTileSize();
  const int top = _location.y + size.y;
  const bool clipThrough = _location.y < clipHeight && clipHeight < top;
  const bool hasCuts = _cuts && !_cuts->empty();
  // A clip exactly at the tile's top removes nothing here, so the cap is the TOP plane stored by
  // the last UpdateClipPlanes.
  if (clipHeight == top) cap = _clipPlanes[TOP];
  if (!hasCuts && !clipThrough && !xray) return box->Get();

  work = box->Get();
  if (xray) work.Intersect(*xray);
  if (hasCuts) {
    for (const auto& [id, cut] : *_cuts) work.Subtract(*cut);
  }
  if (clipThrough) {
    TILE_LOG(9) << "removing geometry above clipping plane";
    for (const csg::Cube3i& b : work.GetContents()) {
      // Only boxes that continue above the clip count as exposed. At clip height 6, a box over y 0
      // to 10 adds its footprint, while one over 0 to 6 ends there naturally and does not. This
      // must run before the subtraction below, which removes the part that tells them apart.
      if (b.min.y <= clipHeight && clipHeight < b.max.y) {
        cap.AddUnique(
            csg::Cube2i(csg::Point2i(b.min.x, b.min.z), csg::Point2i(b.max.x, b.max.z), 0));
      }
    }
    work.Subtract(
        csg::Cube3i(csg::Point3i(_location.x, clipHeight, _location.z), _location + size, 0));
  }
  return work;
}

uint32_t RenderTerrainTile::UpdateClipPlanes(int clipHeight,
                                             const std::shared_ptr<csg::Region3i>& xray) {
  // One bit per direction, 63 for six. The planes are not compared with their old contents, so
  // every neighbour is reported.
  constexpr uint32_t kAll = (1u << kTerrainDirections) - 1;
  if (_region.expired()) return kAll;
  csg::Region3i work;
  csg::Region2i cap;
  const csg::Region3i& region = GetClippedRegion(clipHeight, xray, work, cap);
  for (auto& plane : _clipPlanes) plane.Clear();

  const csg::Point3i& size = GetTerrainTileSize();
  const csg::Point3i far = _location + size;
  auto add = [this](int direction, const char* text, const char* projection, const csg::Cube3i& b,
                    const csg::Cube2i& flat) {
    TILE_LOG(9) << text << Text(b) << projection << Text(flat);
    _clipPlanes[direction].AddUnique(flat);
  };
  // A box can touch several sides, so each test stands alone. With a tile at x 0 and a size of 16,
  // a box ending at x 16 goes into RIGHT, and the tile at x 16 can subtract it from its LEFT
  // faces.
  for (const csg::Cube3i& b : region.GetContents()) {
    const csg::Cube2i xy(csg::Point2i(b.min.x, b.min.y), csg::Point2i(b.max.x, b.max.y), 0);
    const csg::Cube2i zy(csg::Point2i(b.min.z, b.min.y), csg::Point2i(b.max.z, b.max.y), 0);
    const csg::Cube2i xz(csg::Point2i(b.min.x, b.min.z), csg::Point2i(b.max.x, b.max.z), 0);
    if (b.min.z == _location.z)
      add(FRONT, "adding plane to FRONT clip plane ", " -> xy -> ", b, xy);
    if (b.max.z == far.z) add(BACK, "adding plane to BACK clip plane ", " -> xy -> ", b, xy);
    if (b.min.x == _location.x) add(LEFT, "adding plane to LEFT clip plane ", " -> yz -> ", b, zy);
    if (b.max.x == far.x) add(RIGHT, "adding plane to RIGHT clip plane ", " -> yz -> ", b, zy);
    if (b.min.y == _location.y)
      add(BOTTOM, "adding plane to BOTTOM clip plane ", " -> xz -> ", b, xz);
    if (b.max.y == far.y) add(TOP, "adding plane to TOP clip plane ", " -> xz -> ", b, xz);
  }
  return kAll;
}

// The lists are cleared before the box is checked, so a tile whose box is gone ends up without
// faces.
void RenderTerrainTile::UpdateGeometry(int clipHeight, const std::shared_ptr<csg::Region3i>& xray) {
  for (auto& list : _geometry) list.clear();
  if (_region.expired()) return;
  csg::Region3i work;
  csg::Region2i cap;
  const csg::Region3i& region = GetClippedRegion(clipHeight, xray, work, cap);
  _regionTools.ForEachPlane(region,
                            [&](const csg::Region2i& plane, const csg::PlaneInfo<int, 3>& info) {
                              AddPlane(plane, info, clipHeight, cap);
                            });
}

void RenderTerrainTile::AddPlane(const csg::Region2i& plane, const csg::PlaneInfo<int, 3>& info,
                                 int clipHeight, const csg::Region2i& cap) {
  FaceList& list = _geometry[info.which];
  const char* name = GetDirectionName(info.which);
  const char* axis = kAxisNames[info.normal_coord];
  // Tested before the neighbour, so a top face at the clip height is not hidden by the tile above.
  // If the cap covers x 0 to 4 of a plane from 0 to 10, that part gets tag 1 and the rest keeps
  // its own tags.
  if (info.which == TOP && info.reduced_coord == clipHeight) {
    csg::Region2i faces = cap & plane;
    faces.SetTag(1);
    faces.Add(plane - cap);
    TILE_LOG(9) << "adding clipped " << name << " plane (@: " << axis
                << " == " << info.reduced_coord << " area: " << faces.GetArea() << ")";
    AddFaces(list, info.reduced_coord, faces);
    return;
  }
  if (const csg::Region2i* neighbor = GetNeighborPlane(info)) {
    const csg::Region2i faces = plane - *neighbor;
    TILE_LOG(9) << "adding clipped " << name << " plane (@: " << axis
                << " == " << info.reduced_coord << " area: " << faces.GetArea() << ")";
    AddFaces(list, info.reduced_coord, faces);
    return;
  }
  TILE_LOG(9) << "adding unclipped " << name << " plane (@: " << axis
              << " == " << info.reduced_coord << ")";
  AddFaces(list, info.reduced_coord, plane);
}

// Only faces on the tile's outer border can be covered by a neighbour. For a tile at x 0 with size
// 16, that is depth 16 for RIGHT and 0 for LEFT; other depths yield null, as does an unlinked
// side.
const csg::Region2i* RenderTerrainTile::GetNeighborPlane(const csg::PlaneInfo<int, 3>& info) const {
  const csg::Point3i& size = GetTerrainTileSize();
  const int axis = GetNormalAxis(info.which);
  const int boundary = (info.which & 1) ? _location[axis] + size[axis] : _location[axis];
  return info.reduced_coord == boundary ? _neighborPlanes[info.which] : nullptr;
}

size_t RenderTerrainTile::GetMemoryEstimate() const {
  size_t bytes = sizeof(*this);
  for (const auto& plane : _clipPlanes)
    bytes += plane.GetContents().capacity() * sizeof(csg::Cube2i);
  for (const auto& list : _geometry) {
    bytes += list.capacity() * sizeof(FaceList::value_type);
    for (const auto& [depth, faces] : list)
      bytes += faces.GetContents().capacity() * sizeof(csg::Cube2i);
  }
  // The cut regions belong to the renderer, so only a rough cost per map entry is added: two
  // pointers and the id.
  if (_cuts) bytes += sizeof(*_cuts) + _cuts->size() * (sizeof(void*) * 2 + sizeof(int));
  return bytes;
}

}  // namespace veldrin::client
