#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/set.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// How an entity is drawn: model variant, materials, scale, visibility.
class RenderInfo : public RecordClass<RenderInfo, Component> {
 public:
  enum RenderInfoFlagsTypes {
    HAS_MODEL_VARIANTS = 1,
    CAN_ATTACH_ENTITIES = 4,
    HAS_MATERIALS = 8,
    CACHE_MODEL_GEOMETRY = 16,
  };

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
  dm::Boxed<std::string, 5> animationTable_;
  dm::Set<std::weak_ptr<Entity>> attachedEntities_;
  dm::Boxed<std::string, 5> colorMap_;
  dm::Boxed<int, 5> flags_;
  dm::Boxed<std::string, 5> material_;
  dm::Set<std::string> materialMaps_;
  dm::Boxed<std::string, 5> modelVariant_;
  dm::Boxed<float, 5> scale_;
  dm::Boxed<bool, 5> visible_;
};

}  // namespace veldrin::om
