#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "csg/cube.h"
#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/record.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// One sensor of a sensor list: its box and the entities inside it.
class Sensor : public RecordClass<Sensor, dm::Record> {
 public:
  static constexpr const char* kClassName = "sensor";
  static constexpr int kObjectType = 1003;
  static constexpr const char* kMemoryKey = "Sensor";
  static auto Fields() {
    return std::make_tuple(FieldRow("contents", &Sensor::contents_),
                           FieldRow("cube", &Sensor::cube_), FieldRow("entity", &Sensor::entity_),
                           FieldRow("name", &Sensor::name_));
  }

 private:
  dm::Map<int, std::weak_ptr<Entity>> contents_;
  dm::Boxed<csg::Cube3i, 5> cube_;
  EntityRef entity_;
  dm::Boxed<std::string, 5> name_;
};

}  // namespace veldrin::om
