#pragma once

#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "game_engine/render_node.h"

namespace veldrin::game_engine {

// The render node over one engine node handle. Always owned by shared
// pointers. Three process-wide tables (client thread only) find the object
// of a handle, tell which handles their objects own, and hold each scene's
// parking group, so that destroying a parent never pulls a child out from
// under the object that still holds it.
class KilnRenderNode : public virtual RenderNode {
 public:
  // The caller has named the engine node already; the name is for the log.
  KilnRenderNode(K3DNode node, const char* name);
  ~KilnRenderNode() override;

  void Destroy() override;
  // 0 once destroyed, or once the engine's scenes were reset since.
  K3DNode GetNode() const override { return _generationToken.expired() ? 0 : _node; }
  NodeType GetType() const override;
  const char* GetName() const override;
  void SetName(const char* name) override;
  void SetVisible(bool visible) override;
  void SetCastsShadows(bool casts) override;
  csg::Cube<double, 3> GetAABB() const override;
  void SetAABB(const csg::Cube<double, 3>& box) override;
  void SetCanQuery(bool canQuery) override;
  std::shared_ptr<RenderNode> GetParent() const override;
  void SetParent(std::shared_ptr<RenderNode> parent) override;
  std::shared_ptr<RenderNode> GetChild(int index) const override;
  void KeepAlive(std::shared_ptr<RenderNode> node) override;
  csg::Point<double, 3> GetPosition() const override;
  void SetPosition(const csg::Point<double, 3>& position) override;
  void SetRotation(const csg::Point<double, 3>& angles) override;
  void SetScale(const csg::Point<double, 3>& scale) override;
  void SetTransform(float tx, float ty, float tz, float rx, float ry, float rz, float sx, float sy,
                    float sz) override;
  void SetTransform(const csg::Matrix4& matrix) override;
  csg::Matrix4 GetTransform() const override;
  void GetTransformComponents(float* tx, float* ty, float* tz, float* rx, float* ry, float* rz,
                              float* sx, float* sy, float* sz) const override;
  void GetWorldTransformComponents(float* tx, float* ty, float* tz, float* rx, float* ry, float* rz,
                                   float* sx, float* sy, float* sz) const override;

  std::shared_ptr<RenderNode> AddGroupNode(const char* name) override;
  std::shared_ptr<RenderModel> AddModel(const char* name, int numVertices, int numTriangleIndices,
                                        const float* positions, const uint32_t* indices,
                                        const int16_t* normals, const int16_t* tangents,
                                        const int16_t* bitangents, const float* texCoords1,
                                        const float* texCoords2) override;
  std::shared_ptr<RenderModel> AddRenderModel(const char* name) override;
  std::shared_ptr<DebugShapesNode> AddDebugShapesNode(const char* name) override;
  std::shared_ptr<Camera> AddCamera(const char* name) override;
  std::shared_ptr<Light> AddDirectionalLight(const char* name) override;
  std::shared_ptr<Light> AddAnimatedLight(const char* name, const char* resource) override;
  std::shared_ptr<RenderParticleSystem> AddParticleSystem(const char* name) override;
  std::shared_ptr<Billboard> AddBillboard(int screenSpace, const json::Node& material,
                                          const char* name, float width, float height,
                                          float xOffset, float yOffset,
                                          const csg::Point<double, 4>& colour) override;
  std::shared_ptr<TextNode> AddTextNode(const char* name) override;

  // The object registered for the handle, or a new wrapper that leaves the
  // engine node alone and is registered only while somebody holds it;
  // empty for 0.
  static std::shared_ptr<RenderNode> FromHandle(K3DNode node);
  // The parking group of the node's scene, made on first use; empty for a
  // handle of no scene.
  static std::shared_ptr<KilnRenderNode> GetUnparentedRoot(K3DNode node);
  static std::shared_ptr<KilnRenderNode> GetUnparentedRoot(
      const std::shared_ptr<KilnRenderNode>& node);
  // Parking happens only from Initialize to Shutdown.
  static void Initialize();
  // Drops the parking groups (and what is parked in them) and forgets every
  // registration; objects still held stay alive but unfindable.
  static void Shutdown();
  // Once the engine's scenes are reset: every object made so far refers to
  // no node any more, so that its release leaves the next game's nodes,
  // which may reuse its handle, alone.
  static void ForgetNodes();

 protected:
  // For derived classes, which make their engine node and then Attach it.
  KilnRenderNode() = default;
  void Attach(K3DNode node);
  std::shared_ptr<KilnRenderNode> Self();

 private:
  void ParkOwnedChildren();

  std::vector<std::shared_ptr<KilnRenderNode>> _keepAlive;
  K3DNode _node = 0;
  bool _ownsNode = true;
  // Expires at ForgetNodes.
  std::weak_ptr<const int> _generationToken;

  // In this order, so that the parking groups go first at exit.
  static absl::flat_hash_map<K3DNode, KilnRenderNode*> _allRenderNodes;
  static absl::flat_hash_set<K3DNode> _ownedNodes;
  static absl::flat_hash_map<int, std::shared_ptr<KilnRenderNode>> _unparentedNodes;
  static bool _initialized;
  // From the first node made after ForgetNodes to the next.
  static std::shared_ptr<const int> _generation;
};

}  // namespace veldrin::game_engine
