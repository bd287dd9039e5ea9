/*
 * Clears a sensor's contents when a save game is loaded, and writes the sensor out as debug JSON
 * and as log text.
 */
#include "om/components/sensor.h"

#include <algorithm>
#include <vector>

#include "lib/json/node.h"

namespace veldrin::om {

void Sensor::OnLoadObject(dm::SerializationType type) {
  // Other kinds of load keep the contents they brought.
  if (type == dm::Persistence) contents_.Clear();
}

void Sensor::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  // Sorted: the table's own order changes from run to run.
  std::vector<int> ids;
  for (const auto& [id, entity] : contents_.GetContainer()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  json::Node contents(json::JSON_ARRAY);
  for (int id : ids) contents.Add("object://game/" + std::to_string(id));
  node.Set("contents", contents);
}

std::ostream& operator<<(std::ostream& out, const Sensor& sensor) {
  // An object that is not valid prints as id 0, and GetObjectId is not called on it.
  return out << "[Sensor " << (sensor.IsValid() ? sensor.GetObjectId() : 0)
             << " name:" << sensor.GetName() << "]";
}

std::ostream& operator<<(std::ostream& out, const std::shared_ptr<Sensor>& sensor) {
  if (!sensor) return out << "[invalid sensor reference]";
  return out << *sensor;
}

}  // namespace veldrin::om
