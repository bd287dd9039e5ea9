/*
 * Loads, repairs and traces a region that carries a speed modifier and a path preference for
 * movers. A definition comes in through LoadFromJson, which raises checkPreference_, and
 * FinishLoadFromJson lowers it again and checks the preference's range. A save comes in through
 * OnLoadObject, which replaces numbers that are not finite and leaves the range alone. On both
 * paths the modifier is settled first, because the preference falls back on it.
 */
#include "om/components/movement_modifier_shape.h"

#include <cmath>
#include <limits>

#include "core/log.h"
#include "csg/json.h"
#include "lib/json/node.h"
#include "om/component_json.h"
#include "om/entity.h"
#include "om/region_from_model.h"

namespace veldrin::om {

bool MovementModifierShape::FillMissingField(dm::Object& field) {
  if (&field != &navPreferenceModifier_) return false;
  navPreferenceModifier_ = std::numeric_limits<float>::quiet_NaN();
  return true;
}

void MovementModifierShape::LoadFromJson(const json::Node& node) {
  modifier_ = GetJsonMember(node, "modifier", 0.0f);
  // Needs the line above to have run: the default is the modifier just read, so a definition with
  // only "modifier" -0.3 gets a preference of -0.3 too.
  navPreferenceModifier_ = GetJsonMember(node, "nav_preference_modifier", *modifier_);
  region_ = LoadRegionFromJson(node, GetStore());
  checkPreference_ = true;
}

void MovementModifierShape::FinishLoadFromJson() {
  // Only what a definition gave: a load's restore finishes saved values
  // too, which stay as saved.
  if (!checkPreference_) return;
  checkPreference_ = false;
  CheckNavPreferenceRange();
}

// The modifier taken as a replacement is not itself held to the range: with a modifier of -0.8, a
// preference of 0.5 becomes -0.8. The lower bound -0.5 is exact in a float, so a preference of
// -0.5 stays.
void MovementModifierShape::CheckNavPreferenceRange() {
  const float preference = *navPreferenceModifier_;
  // Compared in double precision, so a stored 0.2 is above 0.2.
  if (std::isnan(preference) || static_cast<double>(preference) > 0.2 ||
      static_cast<double>(preference) < -0.5)
    navPreferenceModifier_ = *modifier_;
}

void MovementModifierShape::OnLoadObject(dm::SerializationType type) {
  Component::OnLoadObject(type);
  if (type != dm::Persistence) return;
  if (!std::isfinite(*modifier_)) {
    LOG(om.region, 1) << "movement modifier of " << GetEntityRef() << " is " << *modifier_
                      << ": reading it as 0";
    modifier_ = 0.0f;
  }
  // Any number a script set stays; only one that is none (an older save
  // without the field gives NaN) takes the modifier.
  if (!std::isfinite(*navPreferenceModifier_)) {
    LOG(om.region, 1) << "navigation preference of " << GetEntityRef() << " is "
                      << *navPreferenceModifier_ << ": reading it as the modifier";
    navPreferenceModifier_ = *modifier_;
  }
}

void MovementModifierShape::GetDebugJson(json::Node& node) const {
  Component::GetDebugJson(node);
  if (const dm::SharedRegion3Box& region = *region_) node.Set("region", region->Get());
  node.Set<double>("modifier", *modifier_);
  node.Set<double>("nav_preference_modifier", *navPreferenceModifier_);
}

std::shared_ptr<dm::BoxedTrace<dm::Boxed<float, 5>>> MovementModifierShape::TraceModifier(
    const char* reason, int category) {
  return modifier_.TraceChanges(reason, category);
}

std::shared_ptr<DeepRegion3Guard> MovementModifierShape::TraceRegion(const char* reason,
                                                                     int category) {
  return DeepTraceRegion(region_, reason, category);
}

std::ostream& operator<<(std::ostream& out, const MovementModifierShape&) {
  return out << "[MovementModifierShape]";
}

}  // namespace veldrin::om
