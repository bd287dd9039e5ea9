#pragma once

#include <memory>
#include <tuple>

#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// A region whose entry an entity guards.
class MovementGuardShape : public RecordClass<MovementGuardShape, Component> {
 public:
  static constexpr const char* kClassName = "movement_guard_shape";
  static constexpr int kObjectType = 1012;
  static constexpr const char* kMemoryKey = "MovementGuardShape";
  static auto Fields() { return std::make_tuple(FieldRow("region", &MovementGuardShape::region_)); }

 private:
  dm::Boxed<dm::SharedRegion3Box, 5> region_;
};

}  // namespace veldrin::om
