#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/map.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

class Effect;

// The effects an entity runs, by id.
class EffectList : public RecordClass<EffectList, Component> {
 public:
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
};

}  // namespace veldrin::om
