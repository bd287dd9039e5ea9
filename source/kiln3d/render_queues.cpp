/*
 * Files scene nodes into draw lists by shader context, grid id and render key, and keeps each
 * node's slots in those lists current. add places a node first and then calls a refresh, where the
 * node type's render function fills in the draw data. After a change of grid or key, callers hand
 * in the old values: the node is taken out under these and filed again under its present ones.
 * Lists have no holes, because a removal moves the last entry into the gap and corrects that
 * entry's slot.
 */
#include "kiln3d/render_queues.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "kiln3d/assert_files.h"
#include "kiln3d/grid_spatial_graph.h"
#include "kiln3d/scene.h"

namespace Kiln3D {

namespace {

// The texts of the two filing checks, as the engine has always reported them.
constexpr const char* kInstanceKeyFiled =
    "gs.instanceSurfaces.find(key) != gs.instanceSurfaces.end()";
constexpr const char* kSingularKeyFiled =
    "gs.singularSurfaces.find(queueKey) != gs.singularSurfaces.end()";

bool isInstanced(uint32_t batchMode) {
  return batchMode == BatchMode::OwnInstances || batchMode == BatchMode::Instances;
}

bool fileable(const SceneNode& node) {
  return node._renderable && node._gridId != GridClass::Hidden && node._gridId != GridClass::None &&
         node._renderKey.material != nullptr;
}

// Binary search over _batchSlots, which stays sorted by context byte. The pointer leads into that
// vector, so it holds only until the next insert or clear; null means no slot for the context.
int32_t* slotFor(SceneNode& node, int32_t contextId) {
  const uint8_t key = static_cast<uint8_t>(contextId);
  auto it = std::lower_bound(node._batchSlots.begin(), node._batchSlots.end(), key,
                             [](const std::pair<uint8_t, int32_t>& slot, uint8_t context) {
                               return slot.first < context;
                             });
  if (it == node._batchSlots.end() || it->first != key) return nullptr;
  return &it->second;
}

void setSlot(SceneNode& node, int32_t contextId, int32_t slot) {
  if (int32_t* existing = slotFor(node, contextId)) {
    *existing = slot;
    return;
  }
  const uint8_t key = static_cast<uint8_t>(contextId);
  auto it = std::lower_bound(node._batchSlots.begin(), node._batchSlots.end(), key,
                             [](const std::pair<uint8_t, int32_t>& entry, uint8_t context) {
                               return entry.first < context;
                             });
  // Inserting at the lower bound keeps the order slotFor relies on: with slots for contexts 2 and
  // 7, context 5 goes between them.
  node._batchSlots.insert(it, {key, slot});
}

uint64_t addressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Mixes both addresses with the scale cut to whole steps of 1/101 and keeps the low 32 bits.
// Scales 0.5 and 0.501 give 50.5 and 50.601, both cut to 50, so such keys can share a hash and
// sameRenderKey has to tell them apart.
uint32_t renderKeyHash(const Resource* material, const Resource* geometry, float modelScale) {
  // A NaN or huge scale must not reach the integer conversion.
  const double scaled = static_cast<double>(modelScale) * 101.0;
  int64_t scale = 0;
  // The limits lie inside the int64_t range, which ends near 9.22e18, so the cast is defined for
  // every finite value; any other leaves scale at 0.
  if (std::isfinite(scaled)) scale = static_cast<int64_t>(std::clamp(scaled, -9.0e18, 9.0e18));
  const uint64_t bits =
      (addressOf(material) >> 2) ^ (addressOf(geometry) >> 2) ^ static_cast<uint64_t>(scale);
  return static_cast<uint32_t>(bits);
}

bool sameRenderKey(const RenderKey& a, const RenderKey& b) {
  return a.geometry == b.geometry && a.material == b.material && a.modelScale == b.modelScale;
}

bool validRenderKey(const RenderKey& key) {
  return key.material && key.geometry && key.owner && key.modelScale >= 0.0f;
}

RenderQueues::RenderQueues(Scene& scene, ContextIdsOf contextIdsOf)
    : _scene(scene), _contextIdsOf(std::move(contextIdsOf)) {}

RenderQueues::~RenderQueues() {
  for (auto& [contextId, grids] : _queues)
    for (auto& [gridId, surfaces] : grids)
      for (auto& [key, surface] : surfaces.instanceSurfaces) releaseSurface(surface);
}

// Filing and removal each ask again, so a material's ids must stay the same while nodes are filed
// under it, or entries would stay behind. An empty result makes the callers' loops do nothing.
std::vector<int32_t> RenderQueues::contextsOf(const Resource* material) const {
  std::vector<int32_t> ids;
  if (!material) return ids;
  // Context ids are one unsigned byte, as the renderer gives them out and draws them.
  for (uint8_t id : _contextIdsOf(const_cast<Resource&>(*material))) ids.push_back(id);
  return ids;
}

const NodeTypeEntry& RenderQueues::typeOf(const SceneNode& node) const {
  const NodeTypeEntry* entry = _scene.findType(node._nodeType);
  KILN3D_ASSERT(entry != nullptr, kSceneFile);
  static const NodeTypeEntry kNone;
  return entry ? *entry : kNone;
}

void RenderQueues::releaseSurface(InstanceSurface& surface) {
  if (surface.gpuBuffer != 0 && _releaser) _releaser(surface.gpuBuffer);
  surface.gpuBuffer = 0;
}

ContextSurfaces* RenderQueues::findContext(int32_t contextId) {
  const auto it = _queues.find(contextId);
  return it == _queues.end() ? nullptr : &it->second;
}

// Expects a node that is in no list, since clearing _batchSlots forgets any older places. An
// unsuitable node is turned down without an error.
void RenderQueues::add(SceneNode& node) {
  if (!fileable(node)) return;
  const bool instanced = isInstanced(node._batchMode);
  if (instanced && !validRenderKey(node._renderKey)) return;
  const std::vector<int32_t> contexts = contextsOf(node._renderKey.material);
  node._batchSlots.clear();
  node._batchSlots.reserve(contexts.size());
  // Set before the refresh below, which would call add again for an unregistered node and never
  // come to an end.
  node._batchRegistered = true;
  for (int32_t c : contexts) {
    GridSurfaces& grid = _queues[c][node._gridId];
    int32_t slot = 0;
    if (instanced) {
      InstanceSurface& surface = grid.instanceSurfaces[node._renderKey];
      surface.members.push_back(&node);
      slot = static_cast<int32_t>(surface.members.size()) - 1;
    } else {
      auto& records = node._batchMode == BatchMode::Singular
                          ? grid.singularSurfaces[node._renderKey]
                          : grid.lineSurfaces[node._renderKey];
      records.emplace_back();
      records.back().node = &node;
      slot = static_cast<int32_t>(records.size()) - 1;
    }
    setSlot(node, c, slot);
  }
  // Passing the node's own grid and key makes the refresh take its plain path, not the one that
  // files the node again.
  if (instanced)
    refreshInstanced(node, node._gridId, node._renderKey, RenderUpdate::Everything);
  else
    refreshSingular(node, node._gridId, node._renderKey, RenderUpdate::Everything);
}

// gridId and key name the place where the node was last filed. If they differ from the node's
// present values it is moved, and the add that ends the move does a full refresh itself.
void RenderQueues::refreshInstanced(SceneNode& node, int32_t gridId, const RenderKey& key,
                                    int32_t mask) {
  if (!validRenderKey(node._renderKey)) return;
  if (!node._batchRegistered) {
    add(node);
    return;
  }
  if (gridId != node._gridId || !sameRenderKey(key, node._renderKey)) {
    removeInstanced(node, key, gridId);
    add(node);
    return;
  }
  const NodeTypeEntry& type = typeOf(node);
  for (int32_t c : contextsOf(node._renderKey.material)) {
    GridSurfaces& grid = _queues[c][gridId];
    const auto found = grid.instanceSurfaces.find(node._renderKey);
    KILN3D_ASSERT_TEXT(found != grid.instanceSurfaces.end(), kInstanceKeyFiled, kSceneFile);
    const int32_t* slot = slotFor(node, c);
    if (found == grid.instanceSurfaces.end() || !slot) continue;
    found->second.dirty = true;
    if (type.instancedRenderFunc) type.instancedRenderFunc(node, c, mask, found->second, *slot);
  }
}

void RenderQueues::refreshSingular(SceneNode& node, int32_t gridId, const RenderKey& key,
                                   int32_t mask) {
  if (!node._renderable) return;
  if (!node._batchRegistered) {
    add(node);
    return;
  }
  if (gridId != node._gridId || !sameRenderKey(key, node._renderKey)) {
    removeWithKey(node, key, gridId);
    add(node);
    return;
  }
  const NodeTypeEntry& type = typeOf(node);
  for (int32_t c : contextsOf(node._renderKey.material)) {
    GridSurfaces& grid = _queues[c][gridId];
    auto& lists =
        node._batchMode == BatchMode::Singular ? grid.singularSurfaces : grid.lineSurfaces;
    const auto found = lists.find(node._renderKey);
    KILN3D_ASSERT_TEXT(found != lists.end(), kSingularKeyFiled, kSceneFile);
    const int32_t* slot = slotFor(node, c);
    if (found == lists.end() || !slot || *slot >= static_cast<int32_t>(found->second.size()))
      continue;
    if (type.renderFunc) type.renderFunc(node, c, mask, found->second[*slot]);
  }
}

// Moves the last member into the removed node's slot. With members A, B, C, removing A writes C to
// slot 0 and leaves C, B; C's own slot entry changes with it.
void RenderQueues::removeInstanced(SceneNode& node, const RenderKey& key, int32_t gridId) {
  for (int32_t c : contextsOf(key.material)) {
    ContextSurfaces& grids = _queues[c];
    const auto grid = grids.find(gridId);
    KILN3D_ASSERT(grid != grids.end(), kSceneFile);
    if (grid == grids.end()) continue;
    auto& surfaces = grid->second.instanceSurfaces;
    const auto found = surfaces.find(key);
    KILN3D_ASSERT_TEXT(found != surfaces.end(), kInstanceKeyFiled, kSceneFile);
    const int32_t* slotPtr = slotFor(node, c);
    if (found == surfaces.end() || !slotPtr) continue;
    InstanceSurface& surface = found->second;
    const int32_t slot = *slotPtr;
    if (slot < 0 || slot >= static_cast<int32_t>(surface.members.size())) continue;
    SceneNode* last = surface.members.back();
    setSlot(*last, c, slot);
    surface.members[slot] = last;
    surface.members.pop_back();
    // The buffer handle lives in the surface, so it is given back before the erase. After that the
    // reference is dead, hence the jump to the next context.
    if (surface.members.empty()) {
      releaseSurface(surface);
      surfaces.erase(found);
      continue;
    }
    // The moved member's data now belongs at its new slot.
    const int32_t rewrite = slot < static_cast<int32_t>(surface.members.size()) ? slot : 0;
    // If the removed node was the last member, nothing moved and its slot is past the end:
    // removing slot 2 of 3 leaves size 2, so member 0 is rewritten at the place it already has.
    SceneNode& member = *surface.members[rewrite];
    surface.dirty = true;
    const NodeTypeEntry& type = typeOf(member);
    if (type.instancedRenderFunc)
      type.instancedRenderFunc(member, c, RenderUpdate::Uniforms | RenderUpdate::Transform, surface,
                               rewrite);
  }
}

void RenderQueues::removeSingular(SceneNode& node, const RenderKey& key, int32_t gridId) {
  for (int32_t c : contextsOf(key.material)) {
    ContextSurfaces& grids = _queues[c];
    const auto grid = grids.find(gridId);
    KILN3D_ASSERT(grid != grids.end(), kSceneFile);
    if (grid == grids.end()) continue;
    if (node._batchMode != BatchMode::Singular && node._batchMode != BatchMode::Line) continue;
    auto& lists = node._batchMode == BatchMode::Singular ? grid->second.singularSurfaces
                                                         : grid->second.lineSurfaces;
    const auto found = lists.find(key);
    KILN3D_ASSERT_TEXT(found != lists.end(), kSingularKeyFiled, kSceneFile);
    const int32_t* slotPtr = slotFor(node, c);
    if (found == lists.end() || !slotPtr) continue;
    std::vector<DrawRecord>& records = found->second;
    const int32_t slot = *slotPtr;
    if (slot < 0 || slot >= static_cast<int32_t>(records.size())) continue;
    records[slot] = records.back();
    records.pop_back();
    // A copied record takes its prepared draw along, so only the slot needs correcting, with no
    // render call as in removeInstanced. If the last record itself was removed, slot equals the
    // new size and nothing moved.
    if (slot < static_cast<int32_t>(records.size())) setSlot(*records[slot].node, c, slot);
    if (records.empty()) lists.erase(found);
  }
}

void RenderQueues::remove(SceneNode& node) { removeWithKey(node, node._renderKey, node._gridId); }

// The list is chosen by the node's present _batchMode, so the mode must not change while the node
// is filed. Unregistered nodes are ignored, which makes a repeated removal harmless.
void RenderQueues::removeWithKey(SceneNode& node, const RenderKey& key, int32_t gridId) {
  if (!node._batchRegistered) return;
  if (isInstanced(node._batchMode))
    removeInstanced(node, key, gridId);
  else
    removeSingular(node, key, gridId);
  node._batchSlots.clear();
  node._batchRegistered = false;
}

// gridId and key are the values before the change, the node's fields those after it. Equal values
// mean only the parts in mask are refreshed.
void RenderQueues::update(SceneNode& node, int32_t gridId, const RenderKey& key, int32_t mask) {
  if (!node._renderable) return;
  if (!node._batchRegistered && (node._batchExcluded || !fileable(node))) return;
  if (node._batchExcluded) {
    removeWithKey(node, key, gridId);
    return;
  }
  if (gridId == node._gridId && sameRenderKey(key, node._renderKey)) {
    if (isInstanced(node._batchMode))
      refreshInstanced(node, gridId, key, mask);
    else if (node._batchMode <= BatchMode::Singular)
      refreshSingular(node, gridId, key, mask);
    return;
  }
  // add may turn the node down, so a move to GridClass::Hidden ends here as a plain removal.
  removeWithKey(node, key, gridId);
  add(node);
}

// Counts reserved capacity, not used entries: three members in a vector with room for four count
// as four. The hash maps' own tables are left out.
uint64_t RenderQueues::getMemoryUsage() const {
  uint64_t bytes = 0;
  for (const auto& [contextId, grids] : _queues) {
    for (const auto& [gridId, surfaces] : grids) {
      for (const auto* lists : {&surfaces.singularSurfaces, &surfaces.lineSurfaces})
        for (const auto& [key, records] : *lists)
          bytes += records.capacity() * sizeof(DrawRecord) + sizeof(RenderKey);
      for (const auto& [key, surface] : surfaces.instanceSurfaces)
        bytes += surface.members.capacity() * sizeof(SceneNode*) +
                 surface.instanceData.capacity() * sizeof(float) + sizeof(RenderKey);
    }
  }
  return bytes;
}

}  // namespace Kiln3D
