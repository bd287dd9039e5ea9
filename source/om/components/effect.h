#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/record.h"
#include "om/components/record_class.h"
#include "om/selection.h"

namespace veldrin::om {

// One effect of an effect list, with its parameters by name.
class Effect : public RecordClass<Effect, dm::Record> {
 public:
  static constexpr const char* kClassName = "effect";
  static constexpr int kObjectType = 1002;
  static constexpr const char* kMemoryKey = "Effect";
  static auto Fields() {
    return std::make_tuple(FieldRow("effect_id", &Effect::effectId_),
                           FieldRow("name", &Effect::name_), FieldRow("params", &Effect::params_),
                           FieldRow("start_time", &Effect::startTime_));
  }

 private:
  dm::Boxed<int, 5> effectId_;
  dm::Boxed<std::string, 5> name_;
  dm::Map<std::string, Selection> params_;
  dm::Boxed<int, 5> startTime_;
};

}  // namespace veldrin::om
