#pragma once

#include <memory>
#include <tuple>

#include "csg/point.h"
#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// A region movers may climb, facing its normal.
class VerticalPathingRegion : public RecordClass<VerticalPathingRegion, Component> {
 public:
  static constexpr const char* kClassName = "vertical_pathing_region";
  static constexpr int kObjectType = 1015;
  static constexpr const char* kMemoryKey = "VerticalPathingRegion";
  static auto Fields() {
    return std::make_tuple(FieldRow("normal", &VerticalPathingRegion::normal_),
                           FieldRow("region", &VerticalPathingRegion::region_));
  }

 private:
  dm::Boxed<csg::Point3, 5> normal_;
  dm::Boxed<dm::SharedRegion3Box, 5> region_;
};

}  // namespace veldrin::om
