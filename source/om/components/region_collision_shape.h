#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <tuple>

#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "om/components/component.h"
#include "om/components/record_class.h"
#include "om/deep_region_guard.h"

namespace veldrin::om {

// A region of the world that an entity fills.
class RegionCollisionShape : public RecordClass<RegionCollisionShape, Component> {
 public:
  // 32 bits wide whatever a save holds, so an unnamed value can be checked.
  enum RegionCollisionTypes : int32_t { NONE = 0, SOLID = 1, PLATFORM = 2 };

  // The shared region of the definition, then "region_collision_type"
  // ("none", "solid", "platform"; any other text keeps the type).
  void LoadFromJson(const json::Node& node) override;
  // Only the region, and only when the definition gives one.
  void RefreshFromJson(const json::Node& node) override;
  void GetDebugJson(json::Node& node) const override;
  // A saved or received type without a name reads as NONE.
  void OnLoadObject(dm::SerializationType type) override;

  const dm::SharedRegion3Box& GetRegion() const { return *region_; }
  void SetRegion(const dm::SharedRegion3Box& region) { region_ = region; }
  RegionCollisionTypes GetRegionCollisionType() const { return *regionCollisionType_; }
  void SetRegionCollisionType(RegionCollisionTypes type) { regionCollisionType_ = type; }
  std::shared_ptr<DeepRegion3Guard> TraceRegion(const char* reason, int category);
  // The collision type's trace, under the store's tracer of `category`; the
  // caller owns it.
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<RegionCollisionTypes, 5>>> TraceRegionCollisionType(
      const char* reason, int category);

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
  [[no_unique_address]] DestructionLine<RegionCollisionShape> destructionLine_;
};

std::ostream& operator<<(std::ostream& out, const RegionCollisionShape& shape);

}  // namespace veldrin::om
