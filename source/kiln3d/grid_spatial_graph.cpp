/*
 * Sorts a scene's renderables and lights into 256-unit columns over x and z and answers frustum
 * and ray queries from them. A node's box and flags give a grid id, which names a column or one of
 * the classes; the node remembers that id and its slot, so updates and removals go straight to its
 * item. Item lists and their bounds blocks run in parallel, four boxes to a block, and have to
 * change together. Directional lights stay outside the grid in a map by handle. Frustum queries
 * update the scene first, while ray casts use the bounds as they stand.
 */
#include "kiln3d/grid_spatial_graph.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/timeline_counter_guard.h"
#include "kiln3d/assert_files.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_node.h"

namespace Kiln3D {

namespace perfmon = veldrin::perfmon;

namespace {

// The light parameters the graph reads.
constexpr int32_t kLightRadius2F = 501;
constexpr int32_t kLightDirectionalI = 511;

// 1/256, the inverse of kGridCellSize; cellOrigin's factor of 256 has to agree with both.
constexpr float kCellScale = 0.00390625f;

// Out-of-range boxes take the keys the encoding repeats; the conversion
// itself must stay defined.
int32_t clampedCell(float value) {
  constexpr float kLow = -2147483648.0f;
  constexpr float kHigh = 2147483520.0f;  // the largest float below 2^31
  // The negated test also catches NaN, which fails the comparison and so ends at the lowest cell
  // instead of in an undefined cast.
  if (!(value >= kLow)) return std::numeric_limits<int32_t>::min();
  if (value > kHigh) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

bool isLight(const SceneNode& node) { return node._nodeType == SceneNodeTypes::Light; }

bool isDirectionalLight(SceneNode& node) {
  return isLight(node) && node.getParamI(kLightDirectionalI) != 0;
}

// Insertion, update and removal each choose the list from _renderable, so the flag must not change
// while a node sits in a cell; _gridPos would then be applied to the wrong list.
int listIndex(const SceneNode& node) { return node._renderable ? 0 : 1; }

// Keys use all 32 bits and are negative for cz from 0 to 16383, so a comparison with None alone is
// not enough.
bool isRealCell(int32_t gridId) { return gridId < 0 || gridId > GridClass::None; }

}  // namespace

// Packs x into bits 2 to 16 and z into bits 17 to 31, each offset by 0x4000. Cell (0, 0) becomes
// 0x80010000 and cell (1, 0) 0x80010004. Unsigned arithmetic wraps instead of overflowing, so
// cells 32768 apart share a key.
int32_t cellKey(int32_t cx, int32_t cz) {
  const uint32_t z = static_cast<uint32_t>(cz) - 0x4000u;
  const uint32_t x = (static_cast<uint32_t>(cx) - 0x4000u) & 0x7FFFu;
  return static_cast<int32_t>(((z << 15) | x) << 2);
}

// Undoes cellKey: in 0x80010000 both fields read 0x4000, which gives (0, 0), and 0x80010004 gives
// (256, 0).
void cellOrigin(int32_t key, float& x0, float& z0) {
  const uint32_t k = static_cast<uint32_t>(key);
  x0 = static_cast<float>((static_cast<int32_t>((k >> 2) & 0x7FFFu) - 0x4000) * 256);
  z0 = static_cast<float>((static_cast<int32_t>((k >> 17) & 0x7FFFu) - 0x4000) * 256);
}

// The half unit shifts the cell borders to -0.5, 255.5 and so on. A box from x 0 to 255.5 fits
// cell 0, while one that reaches 256 gives cx1 = ceil(256.5 / 256) - 1 = 1 and counts as spanning.
int32_t cellKeyFor(const BoundingBox& box) {
  const int64_t cx0 = clampedCell(std::floor((box.min.x + 0.5f) * kCellScale));
  const int64_t cz0 = clampedCell(std::floor((box.min.z + 0.5f) * kCellScale));
  // The upper border is exclusive, hence ceil minus one; 64 bits keep the subtraction from
  // overflowing at the lowest clamped cell.
  int64_t cx1 = static_cast<int64_t>(clampedCell(std::ceil((box.max.x + 0.5f) * kCellScale))) - 1;
  int64_t cz1 = static_cast<int64_t>(clampedCell(std::ceil((box.max.z + 0.5f) * kCellScale))) - 1;
  // A flat box on a border, with x = -0.5 at both ends, gives cx0 = 0 and cx1 = -1; raising the
  // end keeps it in cell 0 instead of making it spanning.
  cx1 = std::max(cx1, cx0);
  cz1 = std::max(cz1, cz0);
  if (cx0 != cx1 || cz0 != cz1) return GridClass::Spanning;
  return cellKey(static_cast<int32_t>(cx0), static_cast<int32_t>(cz0));
}

int32_t gridIdFor(const SceneNode& node) {
  const BoundingBox& b = node._bBox;
  // One unset side is enough to keep a node out of the grid. The test comes before the flags, so a
  // hidden node without a box is None too.
  if (b.min.x == FLT_MAX || b.min.y == FLT_MAX || b.min.z == FLT_MAX || b.max.x == -FLT_MAX ||
      b.max.y == -FLT_MAX || b.max.z == -FLT_MAX)
    return GridClass::None;
  // NaN or infinite boxes would make every later test meaningless.
  if (!b.min.isFinite() || !b.max.isFinite()) return GridClass::None;
  if (node._effectiveFlags & SceneNodeFlags::NoDraw) return GridClass::Hidden;
  if (node._effectiveFlags & SceneNodeFlags::NoCullClass) return GridClass::Uncullable;
  return cellKeyFor(b);
}

// A box from -2 to 6 on an axis is stored as centre 2 and half size -4. The lane's key is left as
// it was, so bounds can be refreshed without naming the cell again.
void BoundsBlock::setLane(int lane, const BoundingBox& box) {
  centerX[lane] = (box.min.x + box.max.x) * 0.5f;
  centerY[lane] = (box.min.y + box.max.y) * 0.5f;
  centerZ[lane] = (box.min.z + box.max.z) * 0.5f;
  halfX[lane] = (box.min.x - box.max.x) * 0.5f;
  halfY[lane] = (box.min.y - box.max.y) * 0.5f;
  halfZ[lane] = (box.min.z - box.max.z) * 0.5f;
}

void BoundsBlock::copyLane(int to, const BoundsBlock& from, int lane) {
  key[to] = from.key[lane];
  centerX[to] = from.centerX[lane];
  centerY[to] = from.centerY[lane];
  centerZ[to] = from.centerZ[lane];
  halfX[to] = from.halfX[lane];
  halfY[to] = from.halfY[lane];
  halfZ[to] = from.halfZ[lane];
}

// Tests, for each plane, the box corner that lies furthest inside; if even that one has a positive
// distance, the whole box is outside. With normal (1, 0, 0) and dist -10, a box from x 12 to 16
// gives 14 - 2 - 10 = 2 and is culled. The answer errs towards visible: a box that touches a
// plane, or is not wholly beyond a single one, keeps its bit clear.
uint32_t cullBlock(const BoundsBlock& block, const Frustum& frustum) {
  // Four lanes in one register: the same float steps per lane as one box
  // at a time, done four at once.
  typedef float Float4 __attribute__((vector_size(16)));
  typedef int32_t Int4 __attribute__((vector_size(16)));
  auto load = [](const float* lanes) {
    Float4 v;
    std::memcpy(&v, lanes, sizeof v);
    return v;
  };
  const Float4 cx = load(block.centerX), cy = load(block.centerY), cz = load(block.centerZ);
  const Float4 hx = load(block.halfX), hy = load(block.halfY), hz = load(block.halfZ);
  Int4 outside = {0, 0, 0, 0};
  for (int p = 0; p < 6; ++p) {
    const Plane& plane = frustum.getPlane(p);
    // The stored half sizes are negated: unchanged they point to the corner
    // furthest inside a plane whose normal component is positive.
    const float sx = std::signbit(plane.normal.x) ? -1.0f : 1.0f;
    const float sy = std::signbit(plane.normal.y) ? -1.0f : 1.0f;
    const float sz = std::signbit(plane.normal.z) ? -1.0f : 1.0f;
    const Float4 x = cx + sx * hx;
    const Float4 y = cy + sy * hy;
    const Float4 z = cz + sz * hz;
    const Float4 dist = plane.normal.x * x + plane.normal.y * y + plane.normal.z * z + plane.dist;
    // The comparison sets all bits of a lane or none, and the OR keeps a lane outside once one
    // plane has rejected it.
    outside |= dist > 0.0f;
    if (outside[0] && outside[1] && outside[2] && outside[3]) break;
  }
  uint32_t mask = 0;
  for (int lane = 0; lane < 4; ++lane)
    if (outside[lane]) mask |= 1u << lane;
  return mask;
}

GridSpatialGraph::GridSpatialGraph(Scene& scene, int32_t sceneId)
    : _scene(scene), _sceneId(sceneId) {}

// A directional light goes into the map only; other nodes take the update path, where one without
// a position is simply inserted.
void GridSpatialGraph::addNode(SceneNode& node) {
  perfmon::TimelineCounterGuard timer("gsg:addNode");
  if (!node._renderable && !isLight(node)) return;
  if (isDirectionalLight(node)) {
    _directionalLights[node._handle] = &node;
    return;
  }
  updateNode(node);
}

void GridSpatialGraph::updateNode(SceneNode& sceneNode) {
  perfmon::TimelineCounterGuard timer("gsg:updateNode");
  if (!sceneNode._renderable && !isLight(sceneNode)) return;
  // Membership in the map decides here, not the parameter, so a light added as directional stays
  // there until removeNode.
  if (isLight(sceneNode) && _directionalLights.count(sceneNode._handle)) return;

  GridCell* holder = cellFor(sceneNode._gridId, sceneNode._gridPos, sceneNode._renderable);
  const int32_t newId = gridIdFor(sceneNode);
  if (newId != sceneNode._gridId) {
    if (holder) {
      KILN3D_ASSERT(sceneNode._gridPos >= 0, kSceneFile);
      // Removal has to come first: it finds the item through _gridPos, which insertIntoCell
      // overwrites.
      removeFromCell(*holder, sceneNode);
    } else {
      KILN3D_ASSERT(sceneNode._gridPos == -1, kSceneFile);
    }
    insertIntoCell(sceneNode, newId);
    return;
  }
  if (!holder) return;

  const int r = listIndex(sceneNode);
  std::vector<GridItem>& items = holder->items[r];
  const SceneNode& node = sceneNode;
  KILN3D_ASSERT(node._gridPos >= 0 && node._gridPos < (int)items.size(), kSceneFile);
  GridItem& item = items[node._gridPos];
  item.bounds = node._bBox;
  item.absTrans = node._absoluteMatrix;
  item.flags = node._effectiveFlags;
  // Cell bounds only grow and do not shrink when nodes move or leave, so a cell may stay visible
  // longer than its contents need. The classes have no lane in _cellBounds (their index is -1) and
  // skip this.
  if (isRealCell(newId)) {
    holder->bounds.addPoint(node._bBox.min);
    holder->bounds.addPoint(node._bBox.max);
    writeCellLane(*holder);
  }
  holder->boundsItems[r][node._gridPos / 4].setLane(node._gridPos % 4, node._bBox);
}

// Id and position are reset in either case, so a second call finds no holder and changes nothing.
void GridSpatialGraph::removeNode(SceneNode& sceneNode) {
  perfmon::TimelineCounterGuard timer("gsg:removeNode");
  if (_directionalLights.erase(sceneNode._handle) == 0) {
    if (GridCell* holder = cellFor(sceneNode._gridId, sceneNode._gridPos, sceneNode._renderable))
      removeFromCell(*holder, sceneNode);
    else
      KILN3D_ASSERT(sceneNode._gridPos == -1, kSceneFile);
  }
  sceneNode._gridId = GridClass::None;
  sceneNode._gridPos = -1;
}

void GridSpatialGraph::insertIntoCell(SceneNode& node, int32_t gridId) {
  if (gridId == GridClass::None) {
    node._gridId = GridClass::None;
    node._gridPos = -1;
    return;
  }
  GridCell* cell = nullptr;
  switch (gridId) {
    case GridClass::Hidden:
      cell = &_hidden;
      break;
    case GridClass::Uncullable:
      cell = &_uncullable;
      break;
    case GridClass::Spanning:
      cell = &_spanning;
      break;
    default: {
      auto found = _cells.find(gridId);
      if (found == _cells.end()) {
        // A new cell starts with its full square in x and z and the node's own height range.
        // _cellOrder, _cellBoxes and the lanes of _cellBounds grow together, so one index serves
        // all three: cell 5 is lane 1 of block 1. Cells stay once made, even when emptied, which
        // keeps that index valid.
        GridCell fresh;
        float x0, z0;
        cellOrigin(gridId, x0, z0);
        fresh.bounds.addPoint(Vec3f(x0, node._bBox.min.y, z0));
        fresh.bounds.addPoint(Vec3f(x0 + kGridCellSize, node._bBox.max.y, z0 + kGridCellSize));
        const size_t count = _cellOrder.size();
        if (count % 4 == 0) _cellBounds.push_back(BoundsBlock{});
        _cellBounds.back().key[count % 4] = gridId;
        fresh.index = static_cast<int32_t>(count);
        fresh.key = gridId;
        found = _cells.emplace(gridId, std::move(fresh)).first;
        _cellOrder.push_back(&found->second);
        _cellBoxes.push_back(found->second.bounds);
      }
      cell = &found->second;
      cell->bounds.addPoint(node._bBox.min);
      cell->bounds.addPoint(node._bBox.max);
      // Writes by index, so a new cell needs its _cellBoxes entry and its lane before this point.
      writeCellLane(*cell);
    }
  }

  const int r = listIndex(node);
  // The item and its lane share position n: item 6 is lane 2 of block 1.
  const size_t n = cell->items[r].size();
  if (n % 4 == 0) cell->boundsItems[r].push_back(BoundsBlock{});
  cell->boundsItems[r].back().setLane(static_cast<int>(n % 4), node._bBox);
  GridItem item;
  item.flags = node._effectiveFlags;
  item.bounds = node._bBox;
  item.node = &node;
  item.absTrans = node._absoluteMatrix;
  cell->items[r].push_back(item);
  node._gridId = gridId;
  node._gridPos = static_cast<int32_t>(n);
}

// Fills the gap with the last item, which is quick but changes the list's order. With 6 items and
// position 1 removed, item 5 moves from block 1 lane 1 to block 0 lane 1 and its node learns the
// new position. The removed node's own id and position are left for the caller to reset or
// overwrite.
void GridSpatialGraph::removeFromCell(GridCell& cell, SceneNode& node) {
  const int r = listIndex(node);
  std::vector<GridItem>& items = cell.items[r];
  std::vector<BoundsBlock>& boundsItems = cell.boundsItems[r];
  KILN3D_ASSERT(node._gridPos >= 0 && node._gridPos < (int)items.size(), kSceneFile);
  const int pos = node._gridPos;
  const size_t back = items.size() - 1;
  const int boundsIdx = pos / 4;
  const size_t backIndex = back / 4;
  KILN3D_ASSERT(boundsItems.size() > 0, kSceneFile);
  KILN3D_ASSERT(boundsIdx < (int)boundsItems.size(), kSceneFile);
  KILN3D_ASSERT(backIndex == boundsItems.size() - 1, kSceneFile);

  boundsItems[boundsIdx].copyLane(pos % 4, boundsItems[backIndex], static_cast<int>(back % 4));
  // The last block held just the lane copied above, so it can go, but only after that copy.
  if (back % 4 == 0) boundsItems.pop_back();
  if (items.size() > 1) {
    items[pos] = items[back];
    items[pos].node->_gridPos = pos;
  }
  items.pop_back();
}

void GridSpatialGraph::writeCellLane(const GridCell& cell) {
  _cellBoxes[cell.index] = cell.bounds;
  BoundsBlock& block = _cellBounds[cell.index / 4];
  block.setLane(cell.index % 4, cell.bounds);
}

GridCell* GridSpatialGraph::cellFor(int32_t gridId, int32_t gridPos, bool /*renderable*/) {
  if (gridId == GridClass::None || gridPos == -1) return nullptr;
  switch (gridId) {
    case GridClass::Hidden:
      return &_hidden;
    case GridClass::Uncullable:
      return &_uncullable;
    case GridClass::Spanning:
      return &_spanning;
  }
  GridCell* cell = findCell(gridId);
  KILN3D_ASSERT(cell != nullptr, kSceneFile);
  return cell;
}

GridCell* GridSpatialGraph::findCell(int32_t gridId) {
  const auto found = _cells.find(gridId);
  return found == _cells.end() ? nullptr : &found->second;
}

// The pointer leads into a vector, so it holds only until the next insertion into or removal from
// that list.
const GridItem* GridSpatialGraph::getGridItem(const SceneNode& node) const {
  if (node._gridId == GridClass::None || node._gridPos == -1) return nullptr;
  const GridCell* cell =
      const_cast<GridSpatialGraph*>(this)->cellFor(node._gridId, node._gridPos, node._renderable);
  if (!cell) return nullptr;
  const std::vector<GridItem>& items = cell->items[listIndex(node)];
  KILN3D_ASSERT(node._gridPos >= 0 && node._gridPos < (int)items.size(), kSceneFile);
  return &items[node._gridPos];
}

void GridSpatialGraph::appendItem(std::vector<GridItem>& results, const GridItem& item,
                                  int32_t form) const {
  // A whole copy where the form keeps most fields: visible cells hand over
  // thousands of items per query. Fields a form leaves out carry no meaning.
  switch (form) {
    case 2: {
      GridItem& out = results.emplace_back();
      out.bounds = item.bounds;
      return;
    }
    case 3:
    case 4: {
      GridItem& out = results.emplace_back(item);
      out.bounds = BoundingBox();
      if (form == 3) out.flags = 0;
      return;
    }
    default:
      results.push_back(item);
  }
}

void GridSpatialGraph::appendItems(std::vector<GridItem>& results,
                                   const std::vector<GridItem>& items, int32_t form) const {
  if (form == 2 || form == 3 || form == 4) {
    for (const GridItem& item : items) appendItem(results, item, form);
    return;
  }
  results.insert(results.end(), items.begin(), items.end());
}

void GridSpatialGraph::appendLight(std::vector<GridItem>& results, const GridItem& item,
                                   const Frustum& frustum) const {
  SceneNode& light = *item.node;
  // cullSphere answers true for a sphere outside. The parameter is read afresh, so a light that
  // became directional after it entered a cell is passed on without the sphere test.
  if (!isDirectionalLight(light) &&
      frustum.cullSphere(item.absTrans.getTrans(), light.getParamF(kLightRadius2F, 0)))
    return;
  GridItem out;
  out.bounds = item.bounds;
  out.node = item.node;
  out.absTrans = item.absTrans;
  results.push_back(out);
}

// A visible cell hands over all its renderables untested; spanning ones have no cell to stand for
// them and are culled by their own boxes. Results are appended to what the vector already holds.
void GridSpatialGraph::query(const Frustum& frustum, std::vector<GridItem>& results, int32_t filter,
                             int32_t form) {
  perfmon::TimelineCounterGuard timer("gsg:query");
  _scene.updateNodes();
  const size_t cellCount = _cellOrder.size();
  for (size_t b = 0; b < _cellBounds.size(); ++b) {
    // Limits the last block to its filled lanes: 5 cells give 4, then 1. An unused lane holds
    // zeros and could pass the culling with no cell of its own behind it.
    const size_t lanes = std::min<size_t>(4, cellCount - b * 4);
    const uint32_t outside = cullBlock(_cellBounds[b], frustum);
    for (size_t lane = 0; lane < lanes; ++lane) {
      if (outside & (1u << lane)) continue;
      const GridCell& cell = _cells.find(_cellBounds[b].key[lane])->second;
      if (filter & SceneQueryFlags::QueryRenderables) appendItems(results, cell.items[0], form);
      if (filter & SceneQueryFlags::QueryLights)
        for (const GridItem& item : cell.items[1]) appendLight(results, item, frustum);
    }
  }
  if (filter & SceneQueryFlags::QueryRenderables) {
    const std::vector<GridItem>& items = _spanning.items[0];
    for (size_t b = 0; b < _spanning.boundsItems[0].size(); ++b) {
      const size_t lanes = std::min<size_t>(4, items.size() - b * 4);
      const uint32_t outside = cullBlock(_spanning.boundsItems[0][b], frustum);
      for (size_t lane = 0; lane < lanes; ++lane)
        if (!(outside & (1u << lane))) appendItem(results, items[b * 4 + lane], form);
    }
  }
  // This class depends on its own filter bit alone and goes out in form 1, whatever form was asked
  // for.
  if (filter & SceneQueryFlags::QueryNoCullClass) appendItems(results, _uncullable.items[0], 1);
  if (filter & SceneQueryFlags::QueryLights) {
    for (const GridItem& item : _spanning.items[1]) appendLight(results, item, frustum);
    // These lights have no stored item, so their data comes from the live node, in handle order.
    for (const auto& [handle, light] : _directionalLights) {
      GridItem out;
      out.bounds = light->_bBox;
      out.node = light;
      out.absTrans = light->_absoluteMatrix;
      results.push_back(out);
    }
  }
}

// Lists visible cells whatever the filter says, even empty ones, so the caller still has to look
// into each. The two classes appear only when they hold renderables.
void GridSpatialGraph::queryIndices(const Frustum& frustum, std::vector<int32_t>& results,
                                    int32_t filter) {
  perfmon::TimelineCounterGuard timer("gsg:queryindices");
  _scene.updateNodes();
  const size_t cellCount = _cellOrder.size();
  for (size_t b = 0; b < _cellBounds.size(); ++b) {
    const size_t lanes = std::min<size_t>(4, cellCount - b * 4);
    const uint32_t outside = cullBlock(_cellBounds[b], frustum);
    for (size_t lane = 0; lane < lanes; ++lane)
      if (!(outside & (1u << lane))) results.push_back(_cellBounds[b].key[lane]);
  }
  if ((filter & SceneQueryFlags::QueryNoCullClass) && !_uncullable.items[0].empty())
    results.push_back(GridClass::Uncullable);
  if (!_spanning.items[0].empty()) results.push_back(GridClass::Spanning);
}

// This only narrows down the lists: they may be empty, and their items are not tested against the
// ray. The visitor receives the live vectors, so it must not add, move or remove nodes while it
// runs. Uncullable nodes are not passed on.
void GridSpatialGraph::castRay(
    const Vec3f& origin, const Vec3f& direction,
    const std::function<void(const std::vector<GridItem>&)>& visitor) const {
  const RaySlabs ray(origin, direction.normalized());
  for (size_t i = 0; i < _cellBoxes.size(); ++i) {
    // A negative entry means the ray misses the cell; _cellBoxes and _cellOrder share the index i.
    if (ray.entry(_cellBoxes[i]) < 0.0f) continue;
    visitor(_cellOrder[i]->items[0]);
    visitor(_cellOrder[i]->items[1]);
  }
  visitor(_spanning.items[0]);
  visitor(_spanning.items[1]);
  visitor(_hidden.items[0]);
  visitor(_hidden.items[1]);
}

}  // namespace Kiln3D
