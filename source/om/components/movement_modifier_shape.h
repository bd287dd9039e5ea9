#pragma once

#include <memory>
#include <tuple>

#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// A region that changes the speed and the path preference of movers.
class MovementModifierShape : public RecordClass<MovementModifierShape, Component> {
 public:
  // A save older than the preference: NaN, which the first JSON refresh
  // replaces.
  bool FillMissingField(dm::Object& field);

  static constexpr const char* kClassName = "movement_modifier_shape";
  static constexpr int kObjectType = 1013;
  static constexpr const char* kMemoryKey = "MovementModifierShape";
  static auto Fields() {
    return std::make_tuple(
        FieldRow("modifier", &MovementModifierShape::modifier_),
        FieldRow("nav_preference_modifier", &MovementModifierShape::navPreferenceModifier_),
        FieldRow("region", &MovementModifierShape::region_));
  }

 private:
  dm::Boxed<float, 5> modifier_;
  dm::Boxed<float, 5> navPreferenceModifier_;
  dm::Boxed<dm::SharedRegion3Box, 5> region_;
};

}  // namespace veldrin::om
