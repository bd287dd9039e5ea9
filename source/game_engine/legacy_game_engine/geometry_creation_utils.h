#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/singleton.h"
#include "core/static_string.h"
#include "csg/color.h"
#include "csg/mesh.h"
#include "csg/region.h"
#include "dm/memory_profile.h"
#include "game_engine/legacy_game_engine/geometry_info.h"
#include "game_engine/legacy_game_engine/geometry_key.h"
#include "game_engine/legacy_game_engine/utility_meshes.h"

namespace veldrin::game_engine {

class Material;

// What the utilities ask of the game engine: its CreateGeometry and
// CreateMaterial. The engine lies above this unit and installs itself.
class GeometryResourceFactory {
 public:
  virtual ~GeometryResourceFactory() = default;
  virtual std::shared_ptr<Geometry> CreateGeometry(const csg::CsgVoxelVertex* vertices,
                                                   const uint32_t* indices,
                                                   const GeometryInfo& info) = 0;
  virtual std::shared_ptr<Material> CreateMaterial(const char* name) = 0;
};

using MeshesByMaterialName =
    std::unordered_map<core::StaticString, std::shared_ptr<csg::Mesh>, core::StaticString::Hash>;
// Fills the empty map with one mesh per material for the level of detail.
using MeshGenerator = std::function<void(MeshesByMaterialName&, int)>;
// Voxel colour to material name; owned by the caller.
using MaterialOverrides = std::map<csg::Color3, core::StaticString>;
// Voxel colour to the colour baked into the vertices instead, both as
// csg::Color3::ToInteger values, in any order.
using ColorReplacements = std::vector<std::pair<uint32_t, uint32_t>>;
using GeometryByMaterial =
    std::unordered_map<core::StaticString, GeometryInfo, core::StaticString::Hash>;

inline constexpr const char* kDesignationGroupName = "designation group node";
inline constexpr const char* kRegionOutlineGroupName = "RegionOutlineNode";
inline constexpr const char* kRegionOutlineEdgeNodeName = "edge_node";
inline constexpr const char* kDesignationStripesMaterial =
    "materials/designation/stripes.material.json";
inline constexpr const char* kDesignationOutlineMaterial =
    "materials/designation/outline.material.json";
inline constexpr const char* kFramedRectMaterial = "materials/transparent_box.material.json";
inline constexpr float kSelectionBorderWidth = 0.2f;
inline constexpr float kStockpileBorderWidth = 1.0f;

// Turns meshes, regions and OBJ files into engine geometry and render
// nodes, and keeps the two geometry caches that let many entities share one
// engine geometry. Client thread only; the caches are not locked.
//
// The node operations take any render-node family with the facade's
// operations (AddGroupNode, AddRenderModel, AddDebugShapesNode, KeepAlive;
// a model's AddVoxelMesh, SetQueryBoundingBoxOnly, EnablePriorityOffset; a
// line node's AddLine and Commit).
class GeometryCreationUtils : public core::Singleton<GeometryCreationUtils> {
 public:
  // Not owned; must outlive its use. Until one is installed nothing can
  // be created.
  void SetResourceFactory(GeometryResourceFactory* factory) { _factory = factory; }

  // The game engine's material of that name; nothing cached here.
  std::shared_ptr<Material> CreateMaterial(const char* name);

  template <typename Node>
  auto AddMeshNode(const std::shared_ptr<Node>& parent, csg::Mesh& mesh, const char* material) {
    return MakeMeshNode(parent, mesh, material, false);
  }
  // The same, and the parent keeps the model alive.
  template <typename Node>
  auto AddOwnedMeshNode(const std::shared_ptr<Node>& parent, csg::Mesh& mesh,
                        const char* material) {
    return MakeMeshNode(parent, mesh, material, true);
  }

  template <typename Node>
  auto CreateDesignationNode(const std::shared_ptr<Node>& parent, const csg::Region2& region,
                             const csg::Color4& outlineColor, const csg::Color4& stripesColor,
                             bool queryBoxOnly);
  // Edges drawn by a line node, faces with the material; a colour of alpha
  // 0 leaves its part out.
  template <typename Node>
  auto CreateRegionOutlineNode(const std::shared_ptr<Node>& parent, const csg::Region3& region,
                               const csg::Color4& edgeColor, const csg::Color4& faceColor,
                               const char* material, bool queryBoxOnly);
  template <typename Node>
  auto CreateSelectionNode(const std::shared_ptr<Node>& parent, const csg::Region2& region,
                           const csg::Color4& fill, const csg::Color4& border) {
    return CreateFramedRectNode(parent, region, fill, border, kSelectionBorderWidth);
  }
  template <typename Node>
  auto CreateStockpileNode(const std::shared_ptr<Node>& parent, const csg::Region2& region,
                           const csg::Color4& fill, const csg::Color4& border) {
    return CreateFramedRectNode(parent, region, fill, border, kStockpileBorderWidth);
  }
  template <typename Node>
  auto CreateFramedRectNode(const std::shared_ptr<Node>& parent, const csg::Region2& region,
                            const csg::Color4& fill, const csg::Color4& border,
                            float borderWidth);

  bool GetSharedGeometry(const GeometryKey& key, GeometryInfo& out) const;
  // The key must not be cached yet (callers ask GetSharedGeometry first).
  void CacheGeometry(const GeometryKey& key, const GeometryInfo& info);
  void CreateCachedMeshGeometry(GeometryInfo& info, const GeometryKey& key, csg::Mesh& mesh,
                                bool noInstancing);
  void CreateCachedObjGeometry(GeometryInfo& info, const GeometryKey& key, std::istream& in,
                               bool noInstancing);
  void CreateMeshGeometry(GeometryInfo& info, csg::Mesh& mesh, bool noInstancing);

  // One result per key, material overrides and colour replacements: equal
  // ones share the map and so one engine geometry per material.
  void GetSharedGeometryMap(std::shared_ptr<GeometryByMaterial>& result, const GeometryKey& key,
                            const MaterialOverrides& overrides,
                            const ColorReplacements& replacements,
                            const MeshGenerator& generator, bool noInstancing, int lodCount);
  // Level i of a material's geometry: its vertices from V[i] to V[i + 1],
  // indices counted from the start of the material's whole vertex array.
  // At most two levels fit the offsets; more are not built.
  void BuildLodGeometry(std::shared_ptr<GeometryByMaterial>& result,
                        const MaterialOverrides& overrides, const MeshGenerator& generator,
                        bool noInstancing, int lodCount);

  // Sets report["Pipeline"][this] to the caches' estimated bytes.
  void ComputeMemoryUsage(dm::MemoryProfile& report) const;
  // Geometry stays alive while render meshes still hold it.
  void ClearCaches();

 private:
  std::shared_ptr<Geometry> CreateGeometry(const csg::CsgVoxelVertex* vertices,
                                           const uint32_t* indices, const GeometryInfo& info);
  template <typename Node>
  auto MakeMeshNode(const std::shared_ptr<Node>& parent, csg::Mesh& mesh, const char* material,
                    bool keepAlive);
  template <typename Model>
  static void FinishModel(Model& model, bool queryBoxOnly) {
    model.SetQueryBoundingBoxOnly(queryBoxOnly);
    model.EnablePriorityOffset();
  }

  using SharedGeometry = std::shared_ptr<GeometryByMaterial>;
  std::unordered_map<GeometryKey, GeometryInfo, GeometryKey::Hash> _geometryCache;
  std::unordered_map<GeometryKey, SharedGeometry, GeometryKey::Hash> _sharedGeometry;
  GeometryResourceFactory* _factory = nullptr;
};

template <typename Node>
auto GeometryCreationUtils::MakeMeshNode(const std::shared_ptr<Node>& parent, csg::Mesh& mesh,
                                         const char* material, bool keepAlive) {
  GeometryInfo info;
  CreateMeshGeometry(info, mesh, true);
  auto model = parent->AddRenderModel(nullptr);
  if (keepAlive) parent->KeepAlive(model);
  model->AddVoxelMesh(info, material);
  return model;
}

template <typename Node>
auto GeometryCreationUtils::CreateDesignationNode(const std::shared_ptr<Node>& parent,
                                                  const csg::Region2& region,
                                                  const csg::Color4& outlineColor,
                                                  const csg::Color4& stripesColor,
                                                  bool queryBoxOnly) {
  csg::PooledMesh outline(csg::AcquireMesh());
  csg::PooledMesh stripes(csg::AcquireMesh());
  outline->SetOverrideColor(outlineColor);
  stripes->SetOverrideColor(stripesColor);
  AddDesignationOutline(region, *outline);
  AddDesignationStripes(region, *stripes);
  auto group = parent->AddGroupNode(kDesignationGroupName);
  FinishModel(*AddOwnedMeshNode(group, *stripes, kDesignationStripesMaterial), queryBoxOnly);
  FinishModel(*AddOwnedMeshNode(group, *outline, kDesignationOutlineMaterial), queryBoxOnly);
  return group;
}

template <typename Node>
auto GeometryCreationUtils::CreateRegionOutlineNode(const std::shared_ptr<Node>& parent,
                                                    const csg::Region3& region,
                                                    const csg::Color4& edgeColor,
                                                    const csg::Color4& faceColor,
                                                    const char* material, bool queryBoxOnly) {
  auto group = parent->AddGroupNode(kRegionOutlineGroupName);
  if (edgeColor.a != 0) {
    auto lines = group->AddDebugShapesNode(kRegionOutlineEdgeNodeName);
    group->KeepAlive(lines);
    ForEachOutlineLine(region, [&](const csg::Point3& from, const csg::Point3& to) {
      lines->AddLine(from, to, edgeColor);
    });
    lines->Commit();
  }
  if (faceColor.a != 0) {
    csg::PooledMesh faces(csg::AcquireMesh());
    AddRegionFaces(region, faceColor, *faces);
    FinishModel(*AddOwnedMeshNode(group, *faces, material), queryBoxOnly);
  }
  return group;
}

template <typename Node>
auto GeometryCreationUtils::CreateFramedRectNode(const std::shared_ptr<Node>& parent,
                                                 const csg::Region2& region,
                                                 const csg::Color4& fill,
                                                 const csg::Color4& border, float borderWidth) {
  csg::PooledMesh mesh(csg::AcquireMesh());
  AddFramedRect(region, fill, border, borderWidth, *mesh);
  auto group = parent->AddGroupNode(kDesignationGroupName);
  FinishModel(*AddOwnedMeshNode(group, *mesh, kFramedRectMaterial), true);
  return group;
}

}  // namespace veldrin::game_engine
