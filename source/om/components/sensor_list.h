#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/map.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

class Sensor;

// The sensors of an entity, by name.
class SensorList : public RecordClass<SensorList, Component> {
 public:
  static constexpr const char* kClassName = "sensor_list";
  static constexpr int kObjectType = 1018;
  static constexpr const char* kMemoryKey = "SensorList";
  static auto Fields() { return std::make_tuple(FieldRow("sensors", &SensorList::sensors_)); }

 private:
  dm::Map<std::string, std::shared_ptr<Sensor>> sensors_;
};

}  // namespace veldrin::om
