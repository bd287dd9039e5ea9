#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <absl/container/btree_map.h>
#include <absl/container/node_hash_map.h>

#include "kiln3d/bounding_box.h"
#include "kiln3d/frustum.h"
#include "kiln3d/matrix4f.h"

namespace Kiln3D {

class Scene;
class SceneNode;

// Grid ids below 4 are classes; every other id is the key of a cell.
namespace GridClass {
constexpr int32_t Hidden = 0;      // NoDraw
constexpr int32_t Uncullable = 1;  // NoCullClass
constexpr int32_t Spanning = 2;    // more than one cell
constexpr int32_t None = 3;        // no box, or not indexed
}  // namespace GridClass

namespace SceneQueryFlags {
constexpr int32_t QueryRenderables = 1;
constexpr int32_t QueryLights = 2;
constexpr int32_t QueryNoCullClass = 4;
}  // namespace SceneQueryFlags

// Cells are 256 x 256 units over x and z.
constexpr float kGridCellSize = 256.0f;

int32_t cellKey(int32_t cx, int32_t cz);
// The minimum x and z corner of a cell.
void cellOrigin(int32_t key, float& x0, float& z0);
// The key of the one cell that holds the box, or GridClass::Spanning.
int32_t cellKeyFor(const BoundingBox& box);
// The class or cell a node belongs in now.
int32_t gridIdFor(const SceneNode& node);

struct GridItem {
  uint32_t flags = 0;
  BoundingBox bounds;
  SceneNode* node = nullptr;
  Matrix4f absTrans;
};

// Four boxes as centre and negated half size, one lane each.
struct alignas(16) BoundsBlock {
  int32_t key[4];
  float centerX[4], centerY[4], centerZ[4];
  float halfX[4], halfY[4], halfZ[4];

  void setLane(int lane, const BoundingBox& box);
  void copyLane(int to, const BoundsBlock& from, int lane);
};

// Bit i set: lane i lies outside the frustum.
uint32_t cullBlock(const BoundsBlock& block, const Frustum& frustum);

struct GridCell {
  BoundingBox bounds;
  std::vector<GridItem> items[2];  // 0 renderables, 1 lights
  std::vector<BoundsBlock> boundsItems[2];
  int32_t index = -1;  // lane in the graph's cell bounds; real cells only
  int32_t key = 0;     // the grid id of a real cell
};

// A scene's index of its renderables and lights by 256 x 256 columns.
// Cells live in a node-stable map (others keep pointers to them) and are
// walked in creation order, so equal results come out the same every run.
class GridSpatialGraph {
 public:
  GridSpatialGraph(Scene& scene, int32_t sceneId);

  void addNode(SceneNode& node);
  void updateNode(SceneNode& node);
  void removeNode(SceneNode& node);

  // form 2: bounds and identity matrices; 3: node and matrix; 4: flags,
  // node and matrix; others: bounds, node and matrix.
  void query(const Frustum& frustum, std::vector<GridItem>& results, int32_t filter, int32_t form);
  void queryIndices(const Frustum& frustum, std::vector<int32_t>& results, int32_t filter);
  // Item lists a ray from origin along direction may hit, cells in creation
  // order, then the spanning and the hidden class.
  void castRay(const Vec3f& origin, const Vec3f& direction,
               const std::function<void(const std::vector<GridItem>&)>& visitor) const;

  const GridItem* getGridItem(const SceneNode& node) const;
  GridCell* cellFor(int32_t gridId, int32_t gridPos, bool renderable);
  GridCell* findCell(int32_t gridId);
  // In creation order.
  const std::vector<GridCell*>& cells() const { return _cellOrder; }
  size_t directionalLightCount() const { return _directionalLights.size(); }

 private:
  void insertIntoCell(SceneNode& node, int32_t gridId);
  void removeFromCell(GridCell& cell, SceneNode& node);
  void writeCellLane(const GridCell& cell);
  void appendItem(std::vector<GridItem>& results, const GridItem& item, int32_t form) const;
  void appendItems(std::vector<GridItem>& results, const std::vector<GridItem>& items,
                   int32_t form) const;
  void appendLight(std::vector<GridItem>& results, const GridItem& item,
                   const Frustum& frustum) const;

  Scene& _scene;
  absl::btree_map<uint32_t, SceneNode*> _directionalLights;  // by handle
  std::vector<BoundsBlock> _cellBounds;
  absl::node_hash_map<int32_t, GridCell> _cells;
  std::vector<GridCell*> _cellOrder;
  // The cells' bounds side by side, so that a ray walks them without
  // visiting every cell.
  std::vector<BoundingBox> _cellBoxes;
  GridCell _spanning, _uncullable, _hidden;
  int32_t _sceneId;
};

}  // namespace Kiln3D
