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
#include "om/entity_filter.h"

namespace veldrin::om {

// A region whose entry an entity guards: only movers its filter accepts
// may stand in it.
class MovementGuardShape : public RecordClass<MovementGuardShape, Component> {
 public:
  // The definition's own region (not shared); none clears it.
  void LoadFromJson(const json::Node& node) override;
  void GetDebugJson(json::Node& node) const override;

  const dm::SharedRegion3Box& GetRegion() const { return *region_; }
  void SetRegion(const dm::SharedRegion3Box& region) { region_ = region; }
  std::shared_ptr<DeepRegion3Guard> TraceRegion(const char* reason, int category);

  // Neither saved nor replicated: it exists on the side a script set it.
  void SetFilterResultCache(std::shared_ptr<EntityFilter> cache) { filter_ = std::move(cache); }
  const std::shared_ptr<EntityFilter>& GetFilterResultCache() const { return filter_; }

  // Whether `mover` may occupy the grid point `location`: yes without a
  // region, a filter or an owner, and outside the region placed in the
  // world; inside it the filter decides.
  bool CanPassThrough(const std::shared_ptr<Entity>& mover, const csg::Point3i& location) const;

  static constexpr const char* kClassName = "movement_guard_shape";
  static constexpr int kObjectType = 1012;
  static constexpr const char* kMemoryKey = "MovementGuardShape";
  static auto Fields() { return std::make_tuple(FieldRow("region", &MovementGuardShape::region_)); }

 private:
  dm::Boxed<dm::SharedRegion3Box, 5> region_;
  std::shared_ptr<EntityFilter> filter_;
  [[no_unique_address]] DestructionLine<MovementGuardShape> destructionLine_;
};

std::ostream& operator<<(std::ostream& out, const MovementGuardShape& shape);

}  // namespace veldrin::om
