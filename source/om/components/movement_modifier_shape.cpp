#include "om/components/movement_modifier_shape.h"

#include <limits>

namespace veldrin::om {

bool MovementModifierShape::FillMissingField(dm::Object& field) {
  if (&field != &navPreferenceModifier_) return false;
  navPreferenceModifier_ = std::numeric_limits<float>::quiet_NaN();
  return true;
}

}  // namespace veldrin::om
