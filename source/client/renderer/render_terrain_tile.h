#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "client/renderer/terrain_faces.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/region_tools.h"
#include "dm/region_boxes.h"

namespace veldrin::dm {
template <typename M>
class BoxedTrace;
}  // namespace veldrin::dm

namespace veldrin::client {

class RenderTerrain;

// One terrain tile: its clipped region split into visible faces per
// direction, with the faces a neighbouring tile covers dropped and the
// surface a clip exposes tagged 1. Owned by the terrain renderer.
class RenderTerrainTile {
 public:
  RenderTerrainTile(RenderTerrain& renderTerrain, const csg::Point3i& location,
                    std::weak_ptr<dm::Region3iBox> region);
  ~RenderTerrainTile();
  RenderTerrainTile(const RenderTerrainTile&) = delete;
  RenderTerrainTile& operator=(const RenderTerrainTile&) = delete;

  // Neighbours keep references to these; they are replaced in place.
  const csg::Region2i& GetClipPlane(int direction) const;
  const FaceList& GetGeometry(int direction) const;
  // The facing neighbour's clip plane of the opposite direction; null
  // unlinks.
  void SetNeighborPlane(int direction, const csg::Region2i* plane);

  // The region lives in the terrain renderer's cut table.
  void AddCut(int id, const csg::Region3i& region);
  void RemoveCut(int id);

  // A mask over the six directions of the neighbours whose faces may have
  // changed.
  uint32_t UpdateClipPlanes(int clipHeight, const std::shared_ptr<csg::Region3i>& xray);
  void UpdateGeometry(int clipHeight, const std::shared_ptr<csg::Region3i>& xray);

  const csg::Point3i& GetLocation() const { return _location; }
  size_t GetMemoryEstimate() const;

  // Live tiles of the process.
  static int64_t GetTotalCount();

 private:
  // The region to draw: the box's own region when nothing applies, else
  // `work`; `cap` gets the surface the clip exposes.
  const csg::Region3i& GetClippedRegion(int clipHeight, const std::shared_ptr<csg::Region3i>& xray,
                                        csg::Region3i& work, csg::Region2i& cap) const;
  void AddPlane(const csg::Region2i& plane, const csg::PlaneInfo<int, 3>& info, int clipHeight,
                const csg::Region2i& cap);
  const csg::Region2i* GetNeighborPlane(const csg::PlaneInfo<int, 3>& info) const;

  RenderTerrain& _renderTerrain;
  csg::Point3i _location;
  std::weak_ptr<dm::Region3iBox> _region;
  csg::Region2i _clipPlanes[kTerrainDirections];
  const csg::Region2i* _neighborPlanes[kTerrainDirections] = {};
  FaceList _geometry[kTerrainDirections];
  std::shared_ptr<dm::BoxedTrace<dm::Region3iBox>> _regionTrace;
  csg::RegionTools<int, 3> _regionTools;
  std::unique_ptr<std::unordered_map<int, const csg::Region3i*>> _cuts;
};

}  // namespace veldrin::client
