#pragma once

#include <memory>
#include <tuple>

#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// A region of the world that an entity fills.
class RegionCollisionShape : public RecordClass<RegionCollisionShape, Component> {
 public:
  enum RegionCollisionTypes { NONE = 0, SOLID = 1, PLATFORM = 2 };

  static constexpr const char* kClassName = "region_collision_shape";
  static constexpr int kObjectType = 1011;
  static constexpr const char* kMemoryKey = "RegionCollisionShape";
  static auto Fields() {
    return std::make_tuple(
        FieldRow("region", &RegionCollisionShape::region_),
        FieldRow("region_collision_type", &RegionCollisionShape::regionCollisionType_, SOLID));
  }

 private:
  dm::Boxed<dm::SharedRegion3Box, 5> region_;
  dm::Boxed<RegionCollisionTypes, 5> regionCollisionType_;
};

}  // namespace veldrin::om
