// SensorList: the sensors by name and add_sensor.
#include <memory>
#include <string>

#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/sensor.h"
#include "om/components/sensor_list.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::om::SensorList", veldrin::om::SensorList)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Sensor;
using ::veldrin::om::SensorList;

constexpr size_t kSensors = 0;

// Lua holds a sensor weakly, like its list: the list owns it.
std::weak_ptr<Sensor> GetSensor(std::weak_ptr<SensorList> ref, const std::string& name) {
  return LockOrThrow(ref, Once([] { return NativeReferenceError("sensor_list", "get_sensor"); }))
      ->GetSensors()
      .GetOrDefault(name, nullptr);
}

// A negative radius adds nothing (nil); one beyond the cap is capped.
std::weak_ptr<Sensor> AddSensor(std::weak_ptr<SensorList> ref, const std::string& name,
                                int radius) {
  return LockOrThrow(ref, Once([] { return ReferenceError("sensor_list", "add_sensor"); }))
      ->AddSensor(name, radius);
}

}  // namespace

template <>
luabind::scope RegisterLuaType<SensorList>(lua_State* L) {
  auto bound = RegisterObjectClass<SensorList, ObjectForm::kComponent>(L, "SensorList");
  AddComponentMembers<SensorList>(bound);
  AddContainerField<SensorList, kSensors>(bound, "sensor", kRemoveItem);
  bound.def("get_sensor", &GetSensor);
  AddContainerField<SensorList, kSensors>(bound, "sensor", kContainsItem | kNumItems | kTraceItems);
  bound.def("add_sensor", &AddSensor);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
