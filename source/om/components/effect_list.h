#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/map.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

class Effect;

// The effects an entity runs, by id. The default effect plays exactly
// while nothing else does.
class EffectList : public RecordClass<EffectList, Component> {
 public:
  using Effects = dm::Map<int, std::shared_ptr<Effect>>;

  // A new effect under the next id; the default effect makes way for it.
  std::shared_ptr<Effect> AddEffect(const std::string& name, int startTime);
  // The default effect comes back when nothing else is left. An empty
  // pointer (a script's expired effect) changes nothing.
  void RemoveEffect(const std::shared_ptr<Effect>& effect);

  const std::string& GetDefault() const { return *default_; }
  int GetDefaultEffectId() const { return *defaultEffectId_; }
  const Effects& GetEffects() const { return effects_; }
  const std::string& GetInitialPoseAnimation() const { return *initialPoseAnimation_; }
  int GetNextId() const { return *nextId_; }

  // "default" and "initial_pose_animation", then each name of "effects".
  void LoadFromJson(const json::Node& node) override;
  // A changed "default" replaces a playing default effect.
  void RefreshFromJson(const json::Node& node) override;
  // A save game starts with the default effect alone, under a new id.
  void OnLoadObject(dm::SerializationType type) override;
  // The object's keys, "default", then each effect's own under its id.
  void GetDebugJson(json::Node& node) const override;

  // A save older than the initial pose: none.
  bool FillMissingField(dm::Object& field);

  static constexpr const char* kClassName = "effect_list";
  static constexpr int kObjectType = 1016;
  static constexpr const char* kMemoryKey = "EffectList";
  static auto Fields() {
    return std::make_tuple(FieldRow("default", &EffectList::default_),
                           FieldRow("default_effect_id", &EffectList::defaultEffectId_, 0),
                           FieldRow("effects", &EffectList::effects_),
                           FieldRow("initial_pose_animation", &EffectList::initialPoseAnimation_),
                           FieldRow("next_id", &EffectList::nextId_, 1));
  }

 private:
  dm::Boxed<std::string, 5> default_;
  dm::Boxed<int, 5> defaultEffectId_;
  dm::Map<int, std::shared_ptr<Effect>> effects_;
  dm::Boxed<std::string, 5> initialPoseAnimation_;
  dm::Boxed<int, 5> nextId_;

  void UpdateDefaultEffect();
  // Without the default's bookkeeping.
  std::shared_ptr<Effect> AddEffectOnly(const std::string& name, int startTime);
  // "om.effects_list" and the owner's printed form.
  std::string LogCategory() const;
  [[no_unique_address]] DestructionLine<EffectList> destructionLine_;
};

// "[EffectList]".
std::ostream& operator<<(std::ostream& out, const EffectList& effectList);

}  // namespace veldrin::om
