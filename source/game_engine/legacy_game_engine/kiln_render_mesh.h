#pragma once

#include <memory>

#include "game_engine/legacy_game_engine/kiln_render_node.h"
#include "game_engine/render_mesh.h"

namespace veldrin::game_engine {

class KilnMaterial;
struct GeometryInfo;

// Named "mesh" + a process-wide count from 0, shared by both forms.
class KilnRenderMesh : public RenderMesh, public KilnRenderNode {
 public:
  // A voxel mesh over the info's geometry; a null or empty material name
  // is the default voxel material.
  KilnRenderMesh(const std::shared_ptr<RenderNode>& parent, const GeometryInfo& geometry,
                 const char* material);
  // A range of the parent model's geometry.
  KilnRenderMesh(const std::shared_ptr<RenderNode>& parent, int batchStart, int batchCount,
                 int vertRStart, int vertREnd, const std::shared_ptr<Material>& material);
  ~KilnRenderMesh() override;

  // A material that is not the engine's own changes nothing.
  std::shared_ptr<RenderMesh> SetMaterial(std::shared_ptr<Material> material) override;
  std::shared_ptr<RenderMesh> SetMaterial(const char* material) override;

 private:
  // Empty until SetMaterial: the creation material is not kept.
  std::shared_ptr<KilnMaterial> _material;
};

}  // namespace veldrin::game_engine
