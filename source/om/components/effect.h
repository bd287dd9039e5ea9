#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/record.h"
#include "om/components/record_class.h"
#include "om/selection.h"

namespace luabind::adl {
class object;
}

namespace veldrin::om {

// One effect of an effect list, with its parameters by name.
class Effect : public RecordClass<Effect, dm::Record> {
 public:
  // Name, then start time, then id: each its own notification.
  void Init(int effectId, const std::string& name, int startTime);
  // Replaces an earlier value of that name.
  void AddParam(const std::string& name, const luabind::adl::object& value);
  // An empty selection for a name never added.
  const Selection& GetParam(const std::string& name) const;
  // Empties the parameters one by one, then adds the given ones in name
  // order.
  void SetParams(const std::map<std::string, Selection>& params);

  int GetEffectId() const { return *effectId_; }
  const std::string& GetName() const { return *name_; }
  int GetStartTime() const { return *startTime_; }
  const dm::Map<std::string, Selection>& GetParams() const { return params_; }

  // The object's keys, then "name".
  void GetDebugJson(json::Node& node) const override;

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
  [[no_unique_address]] DestructionLine<Effect> destructionLine_;
};

// "[Effect 12 name:fx]".
std::ostream& operator<<(std::ostream& out, const Effect& effect);

}  // namespace veldrin::om
