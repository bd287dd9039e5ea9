#include "om/components/sensor_list.h"

#include <limits>
#include <map>

#include "core/exception.h"
#include "core/log.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "om/components/sensor.h"
#include "om/entity.h"

namespace veldrin::om {

std::weak_ptr<Sensor> SensorList::AddSensor(const std::string& name, int radius) {
  // A negative radius turns the cube inside out, which watches nothing;
  // only the two ends of the range leave no box to make.
  if (radius == std::numeric_limits<int>::min() || radius == std::numeric_limits<int>::max()) {
    LOG(om.object, 1) << "refusing sensor " << name << " of " << GetEntityPtr() << ": radius "
                      << radius << " makes no box";
    return {};
  }
  const std::shared_ptr<Sensor> sensor = GetStore().AllocObject<Sensor>();
  sensor->SetEntity(GetEntityRef());
  sensor->SetName(name);
  sensor->SetCube(csg::Cube3i(csg::Point3i(-radius, -radius, -radius),
                              csg::Point3i(radius + 1, radius + 1, radius + 1), 0));
  sensors_.Add(name, sensor);
  return sensor;
}

int SensorList::GetSensorRadius(const Sensor& sensor) {
  const csg::Cube3i& cube = sensor.GetCube();
  const int m = cube.min.x;
  for (int axis = 0; axis < 3; ++axis) {
    if (cube.min[axis] != m || cube.max[axis] != 1 - m)
      throw core::Exception("Cannot determine radius for sensor: " + sensor.GetName());
  }
  return -m;
}

void SensorList::LoadFromJson(const json::Node& node) {
  const json::Node sensors = node.Get<json::Node>("sensors", json::Node());
  if (sensors.GetType() != json::JSON_NODE) return;
  for (const json::Node& sensor : sensors) AddSensor(sensor.GetName(), sensor.Get<int>("radius"));
}

void SensorList::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  // By name: the table's own order changes from run to run.
  std::map<std::string, std::shared_ptr<Sensor>> sorted(sensors_.GetContainer().begin(),
                                                        sensors_.GetContainer().end());
  for (const auto& [name, sensor] : sorted) {
    if (!sensor) continue;
    // Lua reads the members into one table: these would replace the list's
    // own.
    if (name == "__self" || name == "__type") {
      LOG(om.object, 1) << "not saving sensor " << name << " of " << GetEntityPtr()
                        << ": the name is the list's own";
      continue;
    }
    json::Node debug;
    sensor->GetDebugJson(debug);
    debug.Set("radius", GetSensorRadius(*sensor));
    // Appended by name, not by path: a name may hold dots.
    debug.SetName(name);
    node.AppendChild(debug);
  }
}

std::ostream& operator<<(std::ostream& out, const SensorList&) { return out << "[SensorList]"; }

}  // namespace veldrin::om
