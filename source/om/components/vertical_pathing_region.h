/*
 * Holds a shared region box and a normal as two boxed fields, with a deep trace that reports
 * changes to the region through either the box pointer or its contents.
 */
#pragma once

#include <memory>
#include <ostream>
#include <tuple>

#include "csg/point.h"
#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "om/components/component.h"
#include "om/components/record_class.h"
#include "om/deep_region_guard.h"

namespace veldrin::om {

// A region movers may climb, facing its normal. Set only by scripts and
// saves: a definition gives it nothing.
class VerticalPathingRegion : public RecordClass<VerticalPathingRegion, Component> {
 public:
  void GetDebugJson(json::Node& node) const override;

  const csg::Point3& GetNormal() const { return *normal_; }
  void SetNormal(const csg::Point3& normal) { normal_ = normal; }
  const dm::SharedRegion3Box& GetRegion() const { return *region_; }
  // Swaps the pointer and copies no voxels; a guard from TraceRegion moves on to the new box, and
  // null is told to it as an empty region.
  void SetRegion(const dm::SharedRegion3Box& region) { region_ = region; }
  // The caller must keep the returned guard, since its notices end with the last reference. It
  // starts without a callback: set one with OnChanged, then push to get the current region.
  std::shared_ptr<DeepRegion3Guard> TraceRegion(const char* reason, int category);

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
  [[no_unique_address]] DestructionLine<VerticalPathingRegion> destructionLine_;
};

std::ostream& operator<<(std::ostream& out, const VerticalPathingRegion& region);

}  // namespace veldrin::om
