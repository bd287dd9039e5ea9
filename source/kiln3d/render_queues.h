#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>

#include "kiln3d/scene_node.h"

namespace Kiln3D {

class Resource;
class Scene;
struct NodeTypeEntry;

// What a node's render function rewrites.
namespace RenderUpdate {
constexpr int32_t Everything = -1;
constexpr int32_t Geometry = 2;
constexpr int32_t Uniforms = 4;
constexpr int32_t Transform = 8;
}  // namespace RenderUpdate

// The node's _batchMode.
namespace BatchMode {
constexpr uint32_t Line = 0;
constexpr uint32_t Singular = 1;
constexpr uint32_t OwnInstances = 2;
constexpr uint32_t Instances = 3;
}  // namespace BatchMode

struct StreamSlot {
  int32_t buffer = -1;
  uint16_t stride = 0;
  uint16_t offset = 0;
};

struct RecordUniform {
  int32_t type = 0;  // only the low byte counts
  int32_t count = 0;
  const void* data = nullptr;  // into the node or its model
  int32_t location = -1;
};

// One draw call, prepared when its node changes.
struct DrawRecord {
  SceneNode* node = nullptr;
  bool ownInstances = false;
  uint32_t ownInstanceCount = 0;
  uint32_t indexBuffer = 0;
  uint8_t streamCount = 0;
  uint8_t vertexLayout = 0;
  int32_t firstIndex[2] = {0, 0};  // per LOD
  int32_t indexCount[2] = {0, 0};
  int32_t firstVertex[2] = {0, 0};
  int32_t lastVertex[2] = {0, 0};  // inclusive
  StreamSlot streams[4];
  uint16_t indexFormat = 0;
  int32_t primitive = 0;
  uint8_t flags = 0;
  uint8_t uniformCount = 0;
  RecordUniform uniforms[3];
};

// The shared draw of every node with one instance key; a member's slot is
// its index in members.
struct InstanceSurface : DrawRecord {
  std::vector<SceneNode*> members;
  int32_t instanceStride = 0;  // bytes per member
  std::vector<float> instanceData;
  uint32_t gpuBuffer = 0;  // device buffer, made by the renderer
  bool dirty = true;
};

uint32_t renderKeyHash(const Resource* material, const Resource* geometry, float modelScale);
bool sameRenderKey(const RenderKey& a, const RenderKey& b);
bool validRenderKey(const RenderKey& key);

struct RenderKeyHasher {
  size_t operator()(const RenderKey& key) const { return key.hash; }
};
struct RenderKeyEq {
  bool operator()(const RenderKey& a, const RenderKey& b) const { return sameRenderKey(a, b); }
};

template <typename T>
using RenderKeyMap = absl::flat_hash_map<RenderKey, T, RenderKeyHasher, RenderKeyEq>;

struct GridSurfaces {
  RenderKeyMap<std::vector<DrawRecord>> singularSurfaces;
  RenderKeyMap<InstanceSurface> instanceSurfaces;
  RenderKeyMap<std::vector<DrawRecord>> lineSurfaces;
};

// Grid surfaces stay where they are while others are added: the renderer
// holds references to them while it creates missing ones.
using ContextSurfaces = absl::node_hash_map<int32_t, GridSurfaces>;

// A scene's renderable nodes filed per shader context, grid id and render
// key, with their draws prepared by their types' render functions.
class RenderQueues {
 public:
  // The context ids of a material, in its order.
  using ContextIdsOf = std::function<std::vector<uint8_t>(Resource& material)>;
  // Gives an instance surface's device buffer back when the surface goes.
  using BufferReleaser = std::function<void(uint32_t buffer)>;

  RenderQueues(Scene& scene, ContextIdsOf contextIdsOf);
  ~RenderQueues();
  RenderQueues(const RenderQueues&) = delete;
  RenderQueues& operator=(const RenderQueues&) = delete;

  void setBufferReleaser(BufferReleaser releaser) { _releaser = std::move(releaser); }
  bool hasBufferReleaser() const { return static_cast<bool>(_releaser); }
  // Only for nodes filed afterwards.
  void setContextIdsOf(ContextIdsOf contextIdsOf) { _contextIdsOf = std::move(contextIdsOf); }

  void add(SceneNode& node);
  void remove(SceneNode& node);
  void removeWithKey(SceneNode& node, const RenderKey& key, int32_t gridId);
  void update(SceneNode& node, int32_t gridId, const RenderKey& key, int32_t mask);
  void refreshInstanced(SceneNode& node, int32_t gridId, const RenderKey& key, int32_t mask);
  void refreshSingular(SceneNode& node, int32_t gridId, const RenderKey& key, int32_t mask);
  void removeInstanced(SceneNode& node, const RenderKey& key, int32_t gridId);
  void removeSingular(SceneNode& node, const RenderKey& key, int32_t gridId);
  uint64_t getMemoryUsage() const;

  // Null when nothing was ever filed for the context.
  ContextSurfaces* findContext(int32_t contextId);
  // Creates the context's map when missing.
  ContextSurfaces& context(int32_t contextId) { return _queues[contextId]; }

 private:
  std::vector<int32_t> contextsOf(const Resource* material) const;
  const NodeTypeEntry& typeOf(const SceneNode& node) const;
  void releaseSurface(InstanceSurface& surface);

  Scene& _scene;
  ContextIdsOf _contextIdsOf;
  BufferReleaser _releaser;
  absl::flat_hash_map<int32_t, ContextSurfaces> _queues;
};

}  // namespace Kiln3D
