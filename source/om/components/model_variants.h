#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/map.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

class ModelLayer;

// The model layers of an entity, by variant name.
class ModelVariants : public RecordClass<ModelVariants, Component> {
 public:
  static constexpr const char* kClassName = "model_variants";
  static constexpr int kObjectType = 1010;
  static constexpr const char* kMemoryKey = "ModelVariants";
  static auto Fields() { return std::make_tuple(FieldRow("variants", &ModelVariants::variants_)); }

 private:
  dm::Map<std::string, std::shared_ptr<ModelLayer>> variants_;
};

}  // namespace veldrin::om
