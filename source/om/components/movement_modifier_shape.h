#pragma once

#include <memory>
#include <ostream>
#include <tuple>

#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "om/components/component.h"
#include "om/components/record_class.h"
#include "om/deep_region_guard.h"

namespace veldrin::om {

// A region that changes the speed and the path preference of movers.
class MovementModifierShape : public RecordClass<MovementModifierShape, Component> {
 public:
  // A save older than the preference: NaN, which the load then replaces.
  bool FillMissingField(dm::Object& field);

  // "modifier" (0 when unreadable), "nav_preference_modifier" (the modifier
  // when unreadable) and the definition's own region.
  void LoadFromJson(const json::Node& node) override;
  // The preference range check, once after LoadFromJson.
  void FinishLoadFromJson() override;
  void GetDebugJson(json::Node& node) const override;
  // A save is outside input: a modifier that is no finite number reads as
  // 0, and such a preference as the modifier; other values stay as saved.
  void OnLoadObject(dm::SerializationType type) override;

  float GetModifier() const { return *modifier_; }
  void SetModifier(float modifier) { modifier_ = modifier; }
  float GetNavPreferenceModifier() const { return *navPreferenceModifier_; }
  void SetNavPreferenceModifier(float modifier) { navPreferenceModifier_ = modifier; }
  const dm::SharedRegion3Box& GetRegion() const { return *region_; }
  void SetRegion(const dm::SharedRegion3Box& region) { region_ = region; }
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<float, 5>>> TraceModifier(const char* reason,
                                                                     int category);
  std::shared_ptr<DeepRegion3Guard> TraceRegion(const char* reason, int category);

  static constexpr const char* kClassName = "movement_modifier_shape";
  static constexpr int kObjectType = 1013;
  static constexpr const char* kMemoryKey = "MovementModifierShape";
  static auto Fields() {
    return std::make_tuple(
        FieldRow("modifier", &MovementModifierShape::modifier_),
        FieldRow("nav_preference_modifier", &MovementModifierShape::navPreferenceModifier_),
        FieldRow("region", &MovementModifierShape::region_));
  }

 private:
  // A preference that is NaN or outside [-0.5, 0.2] takes the modifier.
  void CheckNavPreferenceRange();

  dm::Boxed<float, 5> modifier_;
  dm::Boxed<float, 5> navPreferenceModifier_;
  dm::Boxed<dm::SharedRegion3Box, 5> region_;
  // Not a field: set by LoadFromJson until FinishLoadFromJson checks.
  bool checkPreference_ = false;
  [[no_unique_address]] DestructionLine<MovementModifierShape> destructionLine_;
};

std::ostream& operator<<(std::ostream& out, const MovementModifierShape& shape);

}  // namespace veldrin::om
