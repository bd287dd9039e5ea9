#include "om/components/model_layer.h"

namespace veldrin::om {

bool ModelLayer::FillMissingField(dm::Object& field) {
  if (&field != &transparent_) return false;
  transparent_ = true;
  return true;
}

}  // namespace veldrin::om
