#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/set.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::math {
class RandomNumberGenerator;
}

namespace veldrin::om {

// How an entity is drawn: model variant, materials, scale, visibility, a
// few rendering flags and the entities drawn attached to it. The random
// choices of a definition are made at load and then saved as values.
class RenderInfo : public RecordClass<RenderInfo, Component> {
 public:
  enum RenderInfoFlagsTypes {
    HAS_MODEL_VARIANTS = 1,
    CAN_ATTACH_ENTITIES = 4,
    HAS_MATERIALS = 8,
    CACHE_MODEL_GEOMETRY = 16,
  };

  bool GetFlag(int mask) const { return (*flags_ & mask) != 0; }
  int GetFlags() const { return *flags_; }

  float GetScale() const { return *scale_; }
  void SetScale(float scale) { scale_ = scale; }
  bool GetVisible() const { return *visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  const std::string& GetMaterial() const { return *material_; }
  void SetMaterial(const std::string& material) { material_ = material; }
  const std::string& GetModelVariant() const { return *modelVariant_; }
  void SetModelVariant(const std::string& variant) { modelVariant_ = variant; }
  const std::string& GetAnimationTable() const { return *animationTable_; }
  void SetAnimationTable(const std::string& table) { animationTable_ = table; }
  const std::string& GetColorMap() const { return *colorMap_; }
  void SetColorMap(const std::string& colorMap) { colorMap_ = colorMap; }
  const dm::Set<std::string>& GetMaterialMaps() const { return materialMaps_; }
  const dm::Set<std::weak_ptr<Entity>>& GetAttachedEntities() const { return attachedEntities_; }

  // Takes the entity out of its parent first: an attached entity has no
  // parent.
  void AttachEntity(const std::weak_ptr<Entity>& entity);
  // The first live attached entity with exactly this uri, removed; empty
  // when there is none.
  std::weak_ptr<Entity> RemoveEntity(const std::string& uri);
  // Sets HAS_MODEL_VARIANTS when the entity has more than one variant.
  void OnModelVariantsAdded();

  void LoadFromJson(const json::Node& node) override;
  // Only adds flags, apart from clearing CACHE_MODEL_GEOMETRY.
  void RefreshFromJson(const json::Node& node) override;
  void GetDebugJson(json::Node& node) const override;
  // Saves from before the flags kept "cache_model_geometry" on its own.
  bool FillMissingField(dm::Object& field);

  static constexpr const char* kClassName = "render_info";
  static constexpr int kObjectType = 1017;
  static constexpr const char* kMemoryKey = "RenderInfo";
  static auto Fields() {
    return std::make_tuple(FieldRow("animation_table", &RenderInfo::animationTable_),
                           FieldRow("attached_entities", &RenderInfo::attachedEntities_),
                           FieldRow("color_map", &RenderInfo::colorMap_),
                           FieldRow("flags", &RenderInfo::flags_, CACHE_MODEL_GEOMETRY),
                           FieldRow("material", &RenderInfo::material_),
                           FieldRow("material_maps", &RenderInfo::materialMaps_),
                           FieldRow("model_variant", &RenderInfo::modelVariant_),
                           FieldRow("scale", &RenderInfo::scale_, 0.1f),
                           FieldRow("visible", &RenderInfo::visible_, true));
  }

 private:
  void AddMaterialMap(const json::Node& node, math::RandomNumberGenerator& rng);
  void AddFlags(int mask) { flags_ = *flags_ | mask; }

  dm::Boxed<std::string, 5> animationTable_;
  dm::Set<std::weak_ptr<Entity>> attachedEntities_;
  dm::Boxed<std::string, 5> colorMap_;
  dm::Boxed<int, 5> flags_;
  dm::Boxed<std::string, 5> material_;
  dm::Set<std::string> materialMaps_;
  dm::Boxed<std::string, 5> modelVariant_;
  dm::Boxed<float, 5> scale_;
  dm::Boxed<bool, 5> visible_;
  [[no_unique_address]] DestructionLine<RenderInfo> destructionLine_;
};

// "[RenderInfo]".
std::ostream& operator<<(std::ostream& out, const RenderInfo& renderInfo);

}  // namespace veldrin::om
