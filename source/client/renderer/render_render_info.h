#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/renderer/render_component.h"
#include "core/guard.h"
#include "core/static_string.h"
#include "csg/color.h"
#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::dm {
class Object;
class Trace;
}  // namespace veldrin::dm
namespace veldrin::game_engine {
class RenderMesh;
}
namespace veldrin::om {
class ModelLayer;
class ModelVariants;
class RenderInfo;
}  // namespace veldrin::om
namespace veldrin::voxel {
class QubicleFile;
class QubicleMatrix;
}  // namespace veldrin::voxel

namespace veldrin::client {

class RenderEntity;

// Turns an entity's RenderInfo into the voxel meshes of its render model:
// the variant's layers and those of attached entities grouped by bone,
// recoloured and re-materialed through the colour and material maps,
// meshed per material (shared between entities where allowed), plus the
// scale, material and visibility. Changes only set dirty bits; the work
// runs once at the next frame start.
class RenderRenderInfo : public RenderComponent {
 public:
  enum DirtyBits {
    SKELETON_DIRTY = 1,
    MODELS_DIRTY = 2,
    SCALE_DIRTY = 4,
    MATERIAL_DIRTY = 8,
    VISIBILITY_DIRTY = 16,
    ALL_DIRTY = 31,
  };

  // The component may be empty: overrides and visibility still apply.
  RenderRenderInfo(RenderEntity& entity, const std::shared_ptr<om::RenderInfo>& renderInfo);
  ~RenderRenderInfo() override;

  void SetDirty(int bits);
  void Update();
  void GetMemoryProfile(dm::MemoryProfile& profile) const override;

  // One matrix of a model file; the file is held so the matrix stays.
  struct MatrixRef {
    std::shared_ptr<voxel::QubicleFile> file;
    const voxel::QubicleMatrix* matrix = nullptr;
  };
  using MatrixList = std::vector<MatrixRef>;
  // Ordered by bone name: meshing walks it, and on a voxel two matrices
  // share the later one wins, the same in every run.
  using FlatModel = std::map<std::string, MatrixList>;

 private:
  static constexpr int kLayerCount = 5;
  using ModelMap = std::unordered_map<std::string, std::array<MatrixList, kLayerCount>>;

  void TraceDirty(dm::Object& field, const char* reason, int bits);
  void LoadBoneOrigins(const std::shared_ptr<om::RenderInfo>& component);
  void RebuildModels(const std::shared_ptr<om::RenderInfo>& component);
  void AddModelVariant(ModelMap& map, const std::shared_ptr<om::ModelVariants>& variants,
                       const std::string& name);
  void AddModelLayer(ModelMap& map, const std::shared_ptr<om::ModelLayer>& layer);
  static FlatModel FlattenModels(ModelMap& map);
  void LoadMaterialMaps(const om::RenderInfo& component);
  void BuildMeshes(const om::RenderInfo& component, const FlatModel& flat);
  void PlaceAttachPoint(const std::string& bone, const MatrixList& matrices);
  void RemoveMeshes();
  void UpdateMaterial(const std::shared_ptr<om::RenderInfo>& component);
  void UpdateScale(const std::shared_ptr<om::RenderInfo>& component);
  void UpdateVisibility(const std::shared_ptr<om::RenderInfo>& component);

  RenderEntity& _entity;
  int _dirty = ALL_DIRTY;
  float _lastScale = 1.0f;
  std::weak_ptr<om::RenderInfo> _renderInfo;
  core::Guard _frameStartGuard;
  std::shared_ptr<dm::Trace> _modelsTrace;
  std::vector<std::shared_ptr<dm::Trace>> _fieldTraces;
  std::vector<std::pair<std::shared_ptr<game_engine::RenderMesh>, core::StaticString>> _meshes;
  std::unordered_map<std::string, csg::Point3> _boneOrigins;
  std::map<csg::Color3, core::StaticString> _materialOverrides;
  std::unordered_map<uint32_t, uint32_t> _colorReplacements;
};

// The matrices of one bone stacked into one region at a level of detail;
// where they overlap the later matrix's colours win.
csg::Region3i StackMatrices(const RenderRenderInfo::MatrixList& list, int lod);

}  // namespace veldrin::client
