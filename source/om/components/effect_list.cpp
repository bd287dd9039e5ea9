#include "om/components/effect_list.h"

namespace veldrin::om {

bool EffectList::FillMissingField(dm::Object& field) {
  if (&field != &initialPoseAnimation_) return false;
  initialPoseAnimation_ = std::string();
  return true;
}

}  // namespace veldrin::om
