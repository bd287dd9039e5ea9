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

class Sensor;

// The sensors of an entity, by name.
class SensorList : public RecordClass<SensorList, Component> {
 public:
  using Sensors = dm::Map<std::string, std::shared_ptr<Sensor>>;

  // Sensor radii beyond this are capped: the trackers walk every tile of
  // the cube.

  // A sensor over the owner's cell and `radius` cells around it, replacing
  // one of the same name. A negative radius adds nothing and gives an empty
  // reference.
  std::weak_ptr<Sensor> AddSensor(const std::string& name, int radius);
  // Throws core::Exception for a cube that is not centred on the cell.
  static int GetSensorRadius(const Sensor& sensor);

  Sensors& GetSensors() { return sensors_; }
  const Sensors& GetSensors() const { return sensors_; }

  // Each member of "sensors", with its "radius".
  void LoadFromJson(const json::Node& node) override;
  // The object's keys, then each sensor's own, with "radius", under its
  // name.
  void GetDebugJson(json::Node& node) const override;

  static constexpr const char* kClassName = "sensor_list";
  static constexpr int kObjectType = 1018;
  static constexpr const char* kMemoryKey = "SensorList";
  static auto Fields() { return std::make_tuple(FieldRow("sensors", &SensorList::sensors_)); }

 private:
  dm::Map<std::string, std::shared_ptr<Sensor>> sensors_;
  [[no_unique_address]] DestructionLine<SensorList> destructionLine_;
};

// "[SensorList]".
std::ostream& operator<<(std::ostream& out, const SensorList& sensorList);

}  // namespace veldrin::om
