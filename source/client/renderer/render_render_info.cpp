/*
 * Builds and maintains the voxel meshes of an entity from its RenderInfo and model variants.
 * Changes to traced fields set bits in _dirty, and one frame-start callback then runs Update,
 * however many fields changed. A model rebuild gathers matrices by bone and layer, flattens the
 * layers into one list per bone, reads the colour and material maps, and turns the result into
 * meshes on the entity's model. Material, scale and visibility come after that. The constructor
 * runs the whole sequence once itself.
 */
#include "client/renderer/render_render_info.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <iomanip>
#include <map>
#include <sstream>

#include "client/renderer/component_field.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_services.h"
#include "client/renderer/skeleton.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "csg/matrix4.h"
#include "csg/mesh.h"
#include "csg/transform.h"
#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/set.h"
#include "dm/trace.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/render_mesh.h"
#include "game_engine/render_model.h"
#include "lib/json/node.h"
#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/qubicle_file.h"
#include "om/components/model_layer.h"
#include "om/components/model_variants.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

constexpr int kRenderTraceCategory = 2;
constexpr const char* kDefaultMaterial = "materials/voxel.material.json";
constexpr const char* kAttachPointPrefix = "attPoint";

std::string PointText(const csg::Point3& p) {
  std::ostringstream out;
  out << std::setprecision(2) << "(" << p.x << ", " << p.y << ", " << p.z << ")";
  return out.str();
}

std::string PointText(const csg::Point3i& p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

csg::Point3 ToReal(const csg::Point3i& p) { return csg::Point3(p.x, p.y, p.z); }

// The JSON of a path, copied out of the lookup; false when it has none.
bool ReadJson(res::ResourceManager& resources, const std::string& path, json::Node& out) {
  bool found = false;
  resources.TryLookupJson(path, [&](const json::Node& node) {
    out = node;
    found = true;
  });
  return found;
}

// Rebuilds the region with each cube's tag, its packed colour, looked up once. With A mapped to B
// and B to C, a cube of A becomes B and not C. Cubes without an entry keep their colour.
void ReplaceColors(csg::Region3i& region, const std::unordered_map<uint32_t, uint32_t>& colors) {
  csg::Region3i replaced;
  replaced.ClearForLoad();
  for (csg::Cube3i cube : region.GetContents()) {
    const auto found = colors.find(static_cast<uint32_t>(cube.tag));
    if (found != colors.end()) cube.tag = static_cast<int>(found->second);
    replaced.AppendForLoad(cube);
  }
  region = std::move(replaced);
}

struct ByText {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
using RegionsByMaterial = std::map<core::StaticString, csg::Region3i, ByText>;

// The region's cubes by the material their colour maps to, in the order of
// the names' texts (not of the interned pointers, which differ by run).
RegionsByMaterial SplitByMaterial(const csg::Region3i& region,
                                  const std::map<csg::Color3, core::StaticString>& materials,
                                  const core::StaticString& defaultMaterial) {
  RegionsByMaterial parts;
  for (const csg::Cube3i& cube : region.GetContents()) {
    const auto found = materials.find(csg::Color3(static_cast<uint32_t>(cube.tag)));
    // try_emplace adds an empty region just for a material's first cube, and fresh limits
    // ClearForLoad to that moment; later cubes join what is there.
    const auto [part, fresh] =
        parts.try_emplace(found == materials.end() ? defaultMaterial : found->second);
    if (fresh) part->second.ClearForLoad();
    part->second.AppendForLoad(cube);
  }
  return parts;
}

}  // namespace

// Paints a bone's matrices into one region in list order. The front matrix sets the expected size
// and position; one that differs is logged and still added. An empty list gives an empty region,
// so front() is reached with at least one entry.
csg::Region3i StackMatrices(const RenderRenderInfo::MatrixList& list, int lod) {
  csg::Region3i result;
  if (list.empty()) return result;
  const voxel::QubicleMatrix& first = *list.front().matrix;
  for (const RenderRenderInfo::MatrixRef& ref : list) {
    const voxel::QubicleMatrix& matrix = *ref.matrix;
    if (matrix.GetSize() != first.GetSize()) {
      LOG(renderer.render_info, 0)
          << "stacked matrix " << matrix.GetName() << " size " << PointText(matrix.GetSize())
          << " does not match first matrix size of " << PointText(first.GetSize());
    }
    if (matrix.GetPosition() != first.GetPosition()) {
      LOG(renderer.render_info, 0)
          << "stacked matrix " << matrix.GetName() << " pos " << PointText(matrix.GetPosition())
          << " does not match first matrix pos of " << PointText(first.GetPosition());
    }
    result.Add(voxel::QubicleBrush(&matrix, lod).SetPositionMode(0).PaintOnce());
  }
  return result;
}

RenderRenderInfo::RenderRenderInfo(RenderEntity& entity,
                                   const std::shared_ptr<om::RenderInfo>& renderInfo)
    : _entity(entity), _renderInfo(renderInfo) {
  // Without a component there is nothing to trace, but the update below still runs and falls back
  // on the entity's overrides and defaults.
  if (renderInfo) {
    om::RenderInfo& info = *renderInfo;
    TraceDirty(ComponentField<dm::Boxed<float, 5>>(info, "scale"), "RenderRenderInfo scale",
               SCALE_DIRTY);
    TraceDirty(ComponentField<dm::Boxed<bool, 5>>(info, "visible"), "RenderRenderInfo visible",
               VISIBILITY_DIRTY);
    if (info.GetFlag(om::RenderInfo::HAS_MODEL_VARIANTS)) {
      TraceDirty(ComponentField<dm::Boxed<std::string, 5>>(info, "model_variant"),
                 "RenderRenderInfo model variant", MODELS_DIRTY);
      const std::shared_ptr<om::Entity> owner = entity.GetEntity();
      if (const auto variants = owner ? owner->GetComponent<om::ModelVariants>() : nullptr) {
        TraceDirty(ComponentField<om::ModelVariants::VariantMap>(*variants, "variants"),
                   "RenderRenderInfo model variants", MODELS_DIRTY);
      }
    }
    if (info.GetFlag(om::RenderInfo::CAN_ATTACH_ENTITIES)) {
      TraceDirty(ComponentField<dm::Set<std::weak_ptr<om::Entity>>>(info, "attached_entities"),
                 "RenderRenderInfo attached entities", MODELS_DIRTY);
    }
    if (info.GetFlag(om::RenderInfo::HAS_MATERIALS)) {
      TraceDirty(ComponentField<dm::Boxed<std::string, 5>>(info, "material"),
                 "RenderRenderInfo material", MODELS_DIRTY);
      TraceDirty(ComponentField<dm::Set<std::string>>(info, "material_maps"),
                 "RenderRenderInfo material maps", MODELS_DIRTY);
    }
  }
  _dirty = ALL_DIRTY;
  // Runs at once, so the models are built without waiting for a frame start.
  Update();
}

// The model belongs to the entity and may outlive this component, so the meshes must be taken off
// it.
RenderRenderInfo::~RenderRenderInfo() { RemoveMeshes(); }

void RenderRenderInfo::TraceDirty(dm::Object& field, const char* reason, int bits) {
  std::shared_ptr<dm::Trace> trace = field.TraceObjectChanges(reason, kRenderTraceCategory);
  trace->SetModifiedCallback([this, bits] { SetDirty(bits); });
  // Kept so that the trace lasts as long as this object, whose address its callback holds.
  _fieldTraces.push_back(std::move(trace));
}

// Collects changes until the next frame start. The first one registers the callback; later ones
// find the guard filled and just add bits, so a change of scale and visibility in one frame costs
// one Update.
void RenderRenderInfo::SetDirty(int bits) {
  _dirty |= bits;
  if (!_frameStartGuard.Empty()) return;
  _frameStartGuard = _entity.GetServices().OnRenderFrameStart([this](const FrameStartInfo&) {
    perfmon::TimelineCounterGuard counter("update render_info");
    Update();
  });
}

void RenderRenderInfo::Update() {
  if (_dirty != 0) {
    const std::shared_ptr<om::RenderInfo> component = _renderInfo.lock();
    LOG(renderer.render_info, 5) << "updating render_info for " << _entity.GetObjectId();
    // The order matters, as each stage marks the ones that depend on it: bone origins feed the
    // meshes, and a rebuild calls for material, scale and visibility again. MODELS_DIRTY alone
    // thus also runs the last three, while SCALE_DIRTY alone runs only UpdateScale.
    if (_dirty & SKELETON_DIRTY) {
      LoadBoneOrigins(component);
      SetDirty(MODELS_DIRTY);
    }
    if (_dirty & MODELS_DIRTY) {
      RebuildModels(component);
      SetDirty(SCALE_DIRTY | MATERIAL_DIRTY | VISIBILITY_DIRTY);
    }
    if (_dirty & MATERIAL_DIRTY) UpdateMaterial(component);
    if (_dirty & SCALE_DIRTY) UpdateScale(component);
    if (_dirty & VISIBILITY_DIRTY) UpdateVisibility(component);
    _dirty = 0;
  }
  // When the constructor calls Update, the SetDirty calls above register a frame callback for work
  // already done; clearing the guard last drops it, so no empty update follows.
  _frameStartGuard.Clear();
}

// Reads the bone origins from the animation table. If the component's table does not load, the
// entity's own definition is asked for one, and a table that loads from there is written back to
// the component. No component or an empty table name leaves the origins empty, and BuildMeshes
// then uses zero.
void RenderRenderInfo::LoadBoneOrigins(const std::shared_ptr<om::RenderInfo>& component) {
  _boneOrigins.clear();
  if (!component || component->GetAnimationTable().empty()) return;
  res::ResourceManager& resources = *_entity.GetServices().GetProcess().resources;
  json::Node table;
  if (!ReadJson(resources, component->GetAnimationTable(), table)) {
    const std::shared_ptr<om::Entity> entity = _entity.GetEntity();
    std::string name;
    json::Node definition;
    if (entity && ReadJson(resources, entity->GetUri(), definition)) {
      name = definition.Get<std::string>("components.render_info.animation_table", std::string());
    }
    if (!name.empty() && ReadJson(resources, name, table)) {
      component->SetAnimationTable(name);
    } else {
      LOG(renderer.render_info, 1)
          << "Unable to load animation table " << name << " for " << entity;
      return;
    }
  }
  const auto skeleton = table.FindPath("skeleton");
  if (skeleton == table.end()) return;
  for (const json::Node& bone : *skeleton) {
    // Missing coordinates count as 0: [1, 2] gives (1, 2, 0).
    _boneOrigins[bone.GetName()] = csg::Point3(bone.Get<float>(0u, 0.0f), bone.Get<float>(1u, 0.0f),
                                               bone.Get<float>(2u, 0.0f));
  }
}

void RenderRenderInfo::RebuildModels(const std::shared_ptr<om::RenderInfo>& component) {
  const std::shared_ptr<om::Entity> entity = _entity.GetEntity();
  // The present meshes stay in place when the entity or component has gone.
  if (!entity || !component) return;
  const std::string& override = _entity.GetModelVariantOverride();
  const std::string variant = override.empty() ? component->GetModelVariant() : override;
  ModelMap map;
  AddModelVariant(map, entity->GetComponent<om::ModelVariants>(), variant);
  _modelsTrace.reset();
  // Attached entities add their layers to the same map after the entity's own, under the same
  // variant name, so their opaque layers can hide the body's lower ones. Expired ones are passed
  // over.
  for (const std::weak_ptr<om::Entity>& attached : component->GetAttachedEntities()) {
    if (const std::shared_ptr<om::Entity> item = attached.lock()) {
      AddModelVariant(map, item->GetComponent<om::ModelVariants>(), variant);
    }
  }
  const FlatModel flat = FlattenModels(map);
  LoadMaterialMaps(*component);
  BuildMeshes(*component, flat);
}

// Falls back from the named variant to "default"; with neither, the map stays as it is.
void RenderRenderInfo::AddModelVariant(ModelMap& map,
                                       const std::shared_ptr<om::ModelVariants>& variants,
                                       const std::string& name) {
  if (!variants) return;
  const om::ModelVariants::VariantMap& all = variants->GetVariants();
  std::shared_ptr<om::ModelLayer> layer;
  if (all.Contains(name)) {
    layer = all.Get(name);
  } else if (all.Contains("default")) {
    layer = all.Get("default");
  }
  if (layer) AddModelLayer(map, layer);
}

void RenderRenderInfo::AddModelLayer(ModelMap& map, const std::shared_ptr<om::ModelLayer>& layer) {
  dm::Set<std::string>& models = ComponentField<dm::Set<std::string>>(*layer, "models");
  _modelsTrace = models.TraceObjectChanges("RenderRenderInfo models", kRenderTraceCategory);
  _modelsTrace->SetModifiedCallback([this] { SetDirty(MODELS_DIRTY); });
  const int index = layer->GetLayer();
  // Outside the model map's five lists: drawn as the top layer.
  const int slot = index >= 0 && index < kLayerCount ? index : kLayerCount - 1;
  for (const std::string& path : layer->GetModels()) {
    std::shared_ptr<voxel::QubicleFile> file;
    try {
      file = _entity.GetServices().GetProcess().resources->LookupQubicleFile(path);
    } catch (const std::exception& error) {
      LOG(renderer.render_info, 1) << "could not load qubicle file: " << error.what();
      return;
    }
    if (!file) continue;
    for (const voxel::QubicleMatrix* matrix : file->GetMatrices()) {
      const std::string& name = matrix->GetName();
      // The bone is the name up to the first underscore: "torso_2" goes to "torso". Without an
      // underscore find gives npos and substr keeps the whole name.
      std::array<MatrixList, kLayerCount>& entry = map[name.substr(0, name.find('_'))];
      if (!layer->IsTransparent()) {
        // An opaque layer hides what lies under it, bone by bone: at slot 2 it empties slots 0 and
        // 1 of the bones it has matrices for. Matrices already in its own slot stay.
        for (int lower = 0; lower < slot; ++lower) entry[lower].clear();
      }
      // The file goes along so that the raw matrix pointer inside it stays valid.
      entry[slot].push_back(MatrixRef{file, matrix});
    }
  }
}

// Joins the layers of each bone from slot 0 up, so the front entry is from the lowest filled
// layer; StackMatrices and BuildMeshes take size and position from it. "hat" sorts before "head",
// so its matrices come first in the merged list.
RenderRenderInfo::FlatModel RenderRenderInfo::FlattenModels(ModelMap& map) {
  FlatModel flat;
  // Bones in name order, so "hat" and "head" merge the same way every run.
  std::map<std::string, std::array<MatrixList, kLayerCount>*> ordered;
  for (auto& [bone, lists] : map) ordered[bone] = &lists;
  for (auto& [bone, lists] : ordered) {
    MatrixList& target = flat[bone == "hat" ? "head" : bone];
    for (MatrixList& list : *lists) target.insert(target.end(), list.begin(), list.end());
  }
  return flat;
}

// Joins two kinds of JSON through group names. A colour map entry "#ff0000": "metal" puts red in
// the group metal; a material map entry "metal" with a render_material and a color then gives red
// voxels that material and that new colour. Both results are cleared first, so an empty colour map
// name leaves neither.
void RenderRenderInfo::LoadMaterialMaps(const om::RenderInfo& component) {
  _materialOverrides.clear();
  _colorReplacements.clear();
  const std::string& colorMap = component.GetColorMap();
  if (colorMap.empty()) return;
  std::unordered_map<core::StaticString, std::vector<csg::Color3>, core::StaticString::Hash> groups;
  res::ResourceManager& resources = *_entity.GetServices().GetProcess().resources;
  try {
    resources.LookupJson(colorMap, [&](const json::Node& node) {
      for (const json::Node& member : node) {
        const std::string& name = member.GetName();
        if (name.empty() || name[0] != '#') continue;
        groups[core::StaticString(member.As<std::string>(std::string()))].push_back(
            csg::Color3::FromString(name));
      }
    });
  } catch (const std::exception& error) {
    LOG(renderer.render_info, 1) << "failed to process colormap " << colorMap << " ("
                                 << error.what() << ")";
  }
  for (const std::string& path : component.GetMaterialMaps()) {
    try {
      resources.LookupJson(path, [&](const json::Node& node) {
        for (const json::Node& entry : node) {
          const auto group = groups.find(core::StaticString(entry.GetName()));
          if (group == groups.end()) continue;
          const std::string material = entry.Get<std::string>("render_material", std::string());
          const std::string color = entry.Get<std::string>("color", std::string());
          for (const csg::Color3& c : group->second) {
            // emplace keeps the first material found for a colour, while the assignment below lets
            // the last replacement colour win.
            if (!material.empty()) _materialOverrides.emplace(c, core::StaticString(material));
            if (!color.empty()) {
              _colorReplacements[c.ToInteger()] = csg::Color3::FromString(color).ToInteger();
            }
          }
        }
      });
    } catch (const std::exception& error) {
      LOG(renderer.render_info, 1)
          << "failed to process material map " << path << " (" << error.what() << ")";
    }
  }
}

void RenderRenderInfo::PlaceAttachPoint(const std::string& bone, const MatrixList& matrices) {
  if (matrices.size() != 1) {
    LOG(renderer.render_info, 3) << "attach point " << bone << " of " << _entity.GetName()
                                 << " is in " << matrices.size() << " matrices; using the first";
  }
  if (matrices.empty()) return;
  const std::shared_ptr<game_engine::RenderNode> node = _entity.GetSkeleton().GetBoneNode(bone);
  if (!node) return;
  float s = _entity.GetSkeleton().GetScale();
  // A scale of 0 would put every attach point at the origin, so 1 is used. At 0.1 a matrix
  // position of (20, 30, 0) gives (2, 3, 0).
  if (s == 0) s = 1;
  const csg::Point3i& p = matrices.front().matrix->GetPosition();
  csg::Matrix4 m;
  csg::Transform(csg::Point3(p.x * s, p.y * s, p.z * s), csg::Quaternion()).GetMatrix(m);
  node->SetTransform(m);
}

void RenderRenderInfo::BuildMeshes(const om::RenderInfo& component, const FlatModel& flat) {
  RemoveMeshes();
  const std::shared_ptr<game_engine::RenderModel> model = _entity.GetModel();
  if (!model) return;
  Skeleton& skeleton = _entity.GetSkeleton();
  const bool useSkeletonOrigin = !component.GetAnimationTable().empty();
  game_engine::GeometryKey key;
  // The key names what the shared geometry is made from, so that entities with the same matrices
  // on the same bone numbers can share it.
  key.Add("useSkeletonOrigin", useSkeletonOrigin);
  int counted = 0;
  std::unordered_map<std::string, int> boneNumbers;
  for (const auto& [bone, matrices] : flat) {
    const int index = skeleton.GetBoneNumber(bone);
    boneNumbers[bone] = index;
    for (const MatrixRef& ref : matrices) {
      // By file and matrix name: a matrix's address may be reused after a
      // resource reset.
      key.Add("matrix", ref.file->GetPath() + "/" + ref.matrix->GetName());
      key.Add("matrix", index);
    }
    // rfind from position 0 is a starts-with test. Attach points have their node placed here and
    // do not count towards the choice of instancing and detail levels.
    if (bone.rfind(kAttachPointPrefix, 0) == 0) {
      PlaceAttachPoint(bone, matrices);
    } else {
      ++counted;
    }
  }
  const bool noInstancing = counted > 1 || useSkeletonOrigin;
  if (noInstancing) LOG(renderer.render_info, 5) << "not instancing entity " << _entity.GetName();
  // A model with one counted bone gets two levels of detail; a figure with head and torso has
  // counted at 2 and gets one level and no instancing.
  const int lodCount = counted < 2 ? 2 : 1;
  // Captures locals by reference, so it has to be run before BuildMeshes returns. Each call
  // produces the meshes of one level of detail.
  const game_engine::MeshGenerator generator = [&](game_engine::MeshesByMaterialName& meshes,
                                                   int lod) {
    csg::MeshesByMaterial byMaterial;
    for (const auto& [bone, matrices] : flat) {
      if (matrices.empty()) continue;
      csg::Region3i region = StackMatrices(matrices, lod);
      csg::Point3 origin(0, 0, 0);
      if (useSkeletonOrigin) {
        const auto found = _boneOrigins.find(bone);
        if (found != _boneOrigins.end()) origin = found->second;
      }
      const csg::Point3i& size = matrices.front().matrix->GetSize();
      const csg::Point3i& pos = matrices.front().matrix->GetPosition();
      // Mirrors origin.x across the middle of the matrix, which lies at pos.x + size.x / 2. With
      // pos.x 2, size.x 6 and origin.x 1 the middle is 5 and x is 4 + 6 - 1 = 9, so the mesh is
      // shifted by -9. Doubling keeps the sum in whole numbers for odd sizes.
      const float x = static_cast<float>(2 * pos.x + size.x) - static_cast<float>(origin.x);
      const csg::Point3 meshOrigin(x, origin.y, origin.z);
      if (!region.IsEmpty()) {
        const csg::Cube3i bounds = region.GetBounds();
        LOG(renderer.render_info, 7)
            << "offsetting mesh "
            << "(" << PointText(ToReal(bounds.min)) << " - " << PointText(ToReal(bounds.max)) << ")"
            << " origin:" << PointText(origin) << " meshOrigin:" << PointText(meshOrigin)
            << " matrixSize:" << PointText(size) << " pos:" << PointText(pos);
      }
      const core::StaticString defaultMaterial(kDefaultMaterial);
      if (_colorReplacements.empty()) {
        csg::RegionToMeshesByMaterial(region, byMaterial, meshOrigin * -1.0, _materialOverrides,
                                      defaultMaterial, boneNumbers[bone]);
        continue;
      }
      // The material goes by the voxel's own colour, and a group that is
      // recoloured keeps it: split by material first, then recolour.
      for (auto& [material, part] : SplitByMaterial(region, _materialOverrides, defaultMaterial)) {
        ReplaceColors(part, _colorReplacements);
        // No overrides are passed, as the part already has its material and its new colours might
        // match another entry.
        csg::RegionToMeshesByMaterial(part, byMaterial, meshOrigin * -1.0, {}, material,
                                      boneNumbers[bone]);
      }
    }
    for (auto& [material, mesh] : byMaterial) meshes[material] = std::move(mesh);
  };
  std::shared_ptr<game_engine::GeometryByMaterial> result;
  game_engine::GeometryCreationUtils& utils = *_entity.GetServices().GetProcess().geometry;
  if (component.GetFlag(om::RenderInfo::CACHE_MODEL_GEOMETRY)) {
    const game_engine::ColorReplacements replacements(_colorReplacements.begin(),
                                                      _colorReplacements.end());
    utils.GetSharedGeometryMap(result, key, _materialOverrides, replacements, generator,
                               noInstancing, lodCount);
  } else {
    utils.BuildLodGeometry(result, _materialOverrides, generator, true, lodCount);
  }
  for (const auto& [material, info] : *result) {
    // The name is kept beside the mesh so that UpdateMaterial can put it back after an override
    // ends.
    _meshes.emplace_back(model->AddVoxelMesh(info, material.c_str()), material);
  }
}

void RenderRenderInfo::RemoveMeshes() {
  // Without a model there is nothing to remove from, and the list is just dropped.
  if (const std::shared_ptr<game_engine::RenderModel> model = _entity.GetModel()) {
    for (const auto& [mesh, material] : _meshes) model->RemoveMesh(mesh);
  }
  _meshes.clear();
}

// The entity's override comes before the component's material. With both empty each mesh gets back
// the material it was built with; otherwise one material object is made and shared by all.
void RenderRenderInfo::UpdateMaterial(const std::shared_ptr<om::RenderInfo>& component) {
  std::string material = _entity.GetMaterialOverride();
  if (material.empty() && component) material = component->GetMaterial();
  if (material.empty()) {
    for (const auto& [mesh, name] : _meshes) mesh->SetMaterial(name.c_str());
    return;
  }
  const std::shared_ptr<game_engine::Material> shared =
      _entity.GetServices().GetProcess().engine->CreateMaterial(material.c_str());
  for (const auto& [mesh, name] : _meshes) mesh->SetMaterial(shared);
}

void RenderRenderInfo::UpdateScale(const std::shared_ptr<om::RenderInfo>& component) {
  const float scale = component ? component->GetScale() : 1.0f;
  if (scale == _lastScale) return;  // false for NaN on either side
  _lastScale = scale;
  _entity.GetSkeleton().SetScale(scale);
  if (const std::shared_ptr<game_engine::RenderModel> model = _entity.GetModel()) {
    model->SetModelScale(scale);
  }
}

// Both the entity's override and the component must agree to show it, so either can hide it. A
// missing component counts as visible.
void RenderRenderInfo::UpdateVisibility(const std::shared_ptr<om::RenderInfo>& component) {
  const bool visible = _entity.GetVisibilityOverride() && (!component || component->GetVisible());
  LOG(renderer.render_info, 9) << "updating visibility of " << _entity.GetName()
                               << " (visible: " << (visible ? "true" : "false") << ")";
  if (const std::shared_ptr<game_engine::RenderNode> group = _entity.GetGroupNode()) {
    group->SetVisible(visible);
  }
}

// An estimate: 64, 48 and 16 are flat sizes for a map entry, and text held on the heap is not
// measured. sizeof does not evaluate front(), so empty lists do no harm.
void RenderRenderInfo::GetMemoryProfile(dm::MemoryProfile& profile) const {
  profile["RenderRenderInfo"][this] = sizeof(*this) + _meshes.size() * sizeof(_meshes.front()) +
                                      _boneOrigins.size() * 64 + _materialOverrides.size() * 48 +
                                      _colorReplacements.size() * 16 +
                                      _fieldTraces.size() * sizeof(_fieldTraces.front());
}

}  // namespace veldrin::client
