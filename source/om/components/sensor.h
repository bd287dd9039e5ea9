#pragma once

#include <memory>
#include <ostream>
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
  using Contents = dm::Map<int, std::weak_ptr<Entity>>;

  // The sensor trackers add and remove entities here.
  Contents& GetContents() { return contents_; }
  const Contents& GetContents() const { return contents_; }
  const csg::Cube3i& GetCube() const { return *cube_; }
  std::weak_ptr<Entity> GetEntity() const { return *entity_; }
  const std::string& GetName() const { return *name_; }
  void SetCube(const csg::Cube3i& cube) { cube_ = cube; }
  void SetEntity(const std::weak_ptr<Entity>& entity) { entity_ = entity; }
  void SetName(const std::string& name) { name_ = name; }

  // After a save game the contents are stale: the trackers fill them again.
  void OnLoadObject(dm::SerializationType type) override;
  // The object's keys, then "contents": an address per entity id, sorted,
  // live or not.
  void GetDebugJson(json::Node& node) const override;

  static constexpr const char* kClassName = "sensor";
  static constexpr int kObjectType = 1003;
  static constexpr const char* kMemoryKey = "Sensor";
  static auto Fields() {
    return std::make_tuple(FieldRow("contents", &Sensor::contents_),
                           FieldRow("cube", &Sensor::cube_), FieldRow("entity", &Sensor::entity_),
                           FieldRow("name", &Sensor::name_));
  }

 private:
  Contents contents_;
  dm::Boxed<csg::Cube3i, 5> cube_;
  EntityRef entity_;
  dm::Boxed<std::string, 5> name_;
  [[no_unique_address]] DestructionLine<Sensor> destructionLine_;
};

// "[Sensor 12 name:sight]".
std::ostream& operator<<(std::ostream& out, const Sensor& sensor);
// "[invalid sensor reference]" for none.
std::ostream& operator<<(std::ostream& out, const std::shared_ptr<Sensor>& sensor);

}  // namespace veldrin::om
