/*
 * Builds a HUD rectangle node with a material of its own and takes both down again. The
 * constructor adds the described base material, lets the renderer load resources, clones the base,
 * writes the description's samplers and inputs to the clone and attaches a rectangle that draws
 * with it. Destroy removes the clone, and the destructor runs it too.
 */
#include "game_engine/legacy_game_engine/kiln_billboard.h"

#include <string>

#include "core/log.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/kiln_material.h"
#include "game_engine/renderer.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "lib/json/node.h"

namespace veldrin::game_engine {
namespace {

constexpr int kMaterialType = 4;
constexpr int kNoLoaderFlag = 128;

// An input whose value is not an array is logged and skipped, while the rest still apply.
void SetInputs(K3DRes material, const json::Node& description, const std::string& materialName) {
  const json::Node* inputs = description.FindMember("inputs");
  if (!inputs) return;
  for (const json::Node& input : *inputs) {
    const std::string name = input.Get<std::string>("name", "");
    const json::Node* value = input.FindMember("value");
    if (!value || value->GetType() != json::JSON_ARRAY) {
      LOG(resources, 1) << "material.inputs[" << name
                        << "].value must be an array when specifying material: " << materialName;
      continue;
    }
    // The uniform call takes four floats, so a shorter array is filled up with zeros: [0.5, 1]
    // gives 0.5, 1, 0, 0.
    float v[4];
    for (unsigned int i = 0; i < 4; ++i) v[i] = value->Get<float>(i, 0.0f);
    k3dSetMaterialUniform(material, name.c_str(), v[0], v[1], v[2], v[3]);
  }
}

void SetSamplers(K3DRes material, const json::Node& description) {
  const json::Node* samplers = description.FindMember("samplers");
  if (!samplers) return;
  for (const json::Node& sampler : *samplers) k3dSetMaterialSamplerJson(material, &sampler);
}

}  // namespace

KilnBillboard::KilnBillboard(K3DNode parent, bool screenSpace, const json::Node& material,
                             const char* name, const Rect& rect,
                             const csg::Point<double, 4>& colour) {
  const std::string materialName = material.Get<std::string>("name", "");
  const K3DRes base = k3dAddResource(kMaterialType, materialName.c_str(), kNoLoaderFlag);
  GameEngine::GetInstance()->GetRenderer()->LoadResources();
  // Cloned after the load pass. Samplers and inputs are then set on the clone alone, so one
  // billboard's values leave the base material as it was.
  const K3DRes copy = k3dCloneResource(base, "");
  SetSamplers(copy, material);
  SetInputs(copy, material, materialName);
  _material = std::make_shared<KilnMaterial>(copy);

  const float r = static_cast<float>(colour.x);
  const float g = static_cast<float>(colour.y);
  const float b = static_cast<float>(colour.z);
  const float a = static_cast<float>(colour.w);
  if (screenSpace) {
    Attach(k3dAddHudScreenspaceRectNode(
        parent, name, static_cast<int>(rect.width), static_cast<int>(rect.height),
        static_cast<int>(rect.xOffset), static_cast<int>(rect.yOffset), r, g, b, a, copy));
  } else {
    Attach(k3dAddHudWorldspaceRectNode(parent, name, rect.width, rect.height, rect.xOffset,
                                       rect.yOffset, r, g, b, a, copy));
  }
}

KilnBillboard::~KilnBillboard() { KilnBillboard::Destroy(); }

void KilnBillboard::Destroy() {
  // The reset below makes this run once: the destructor calls Destroy again after an explicit
  // call, and must not remove the resource twice.
  if (_material) {
    k3dRemoveResource(_material->GetResource());
    _material.reset();
  }
  KilnRenderNode::Destroy();
}

std::shared_ptr<Material> KilnBillboard::GetMaterial() const { return _material; }

}  // namespace veldrin::game_engine
